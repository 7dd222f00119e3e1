#include "audio/tags/ZvId3TagReader.h"

#include <id3/misc_support.h>
#include <id3/readers.h>
#include <id3/tag.h>

#include <memory>
#include <string>

namespace Zelvora::Tags {

namespace {

// id3lib wants ten bytes in front of it before it reads any frame header, a six-byte
// version 2.2 header included; the zeros after a frame lie outside its window.
constexpr std::size_t kFrameSlackBytes = 10;

// The ID3v1 layout: "TAG", title, artist, album, year, comment (its last two bytes a zero
// and the track in version 1.1), genre.
constexpr std::size_t kV1Title = 3;
constexpr std::size_t kV1Artist = 33;
constexpr std::size_t kV1Album = 63;
constexpr std::size_t kV1Year = 93;
constexpr std::size_t kV1TrackMark = 125;
constexpr std::size_t kV1Track = 126;
constexpr std::size_t kV1Genre = 127;
constexpr std::size_t kV1TextBytes = 30;
constexpr std::size_t kV1YearBytes = 4;
constexpr unsigned char kV1NoGenre = 0xFF;

ID3_V2Spec specForVersion(int major, int minor)
{
    if (major == 2)
        return minor == 0 ? ID3V2_2_0 : ID3V2_2_1;
    return ID3V2_3_0;
}

// Text of an ID3v1 field: up to its first zero, trailing spaces dropped.
std::string v1Text(const unsigned char* field, std::size_t width)
{
    std::size_t length = 0;
    while (length < width && field[length] != 0)
        ++length;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool hasText(const ID3_Tag& tag, ID3_FrameID id)
{
    const ID3_Frame* frame = tag.Find(id);
    const ID3_Field* text = frame ? frame->GetField(ID3FN_TEXT) : nullptr;
    return text && text->Size() > 0;
}

// The ID3v1 values for which the ID3v2 tags hold no text.
void addV1Values(const std::array<unsigned char, ZvId3TagCheck::kV1TagBytes>& v1, ID3_Tag& tag)
{
    const struct
    {
        std::size_t offset;
        std::size_t width;
        ID3_FrameID id;
        ID3_Frame* (*add)(ID3_Tag*, const char*, bool);
    } texts[] = {
        {kV1Title, kV1TextBytes, ID3FID_TITLE, &ID3_AddTitle},
        {kV1Artist, kV1TextBytes, ID3FID_LEADARTIST, &ID3_AddArtist},
        {kV1Album, kV1TextBytes, ID3FID_ALBUM, &ID3_AddAlbum},
        {kV1Year, kV1YearBytes, ID3FID_YEAR, &ID3_AddYear},
    };
    for (const auto& field : texts) {
        const std::string text = v1Text(v1.data() + field.offset, field.width);
        if (!text.empty() && !hasText(tag, field.id))
            field.add(&tag, text.c_str(), true);
    }
    if (v1[kV1TrackMark] == 0 && v1[kV1Track] != 0 && !hasText(tag, ID3FID_TRACKNUM))
        ID3_AddTrack(&tag, v1[kV1Track], 0, true);
    if (v1[kV1Genre] != kV1NoGenre && !hasText(tag, ID3FID_CONTENTTYPE))
        ID3_AddGenre(&tag, v1[kV1Genre], true);
}

} // namespace

ZvId3TagReader::Result ZvId3TagReader::read(const ZvId3TagCheck& check, ID3_Tag& tag)
{
    Result result;
    if (!check.safe)
        return result;
    std::vector<unsigned char> bytes;
    for (const ZvId3TagCheck::Frame& checked : check.frames) {
        // id3lib reads no version 2.4 tag (its frame definitions stop at 2.3): the frames stay
        // unread, and the tag must not be replaced by the few frames written here.
        if (checked.majorVersion >= 4) {
            result.rewritable = false;
            continue;
        }
        bytes.assign(checked.bytes.begin(), checked.bytes.end());
        bytes.resize(checked.bytes.size() + kFrameSlackBytes, 0);
        ID3_MemoryReader reader(bytes.data(), ID3_Reader::size_type(bytes.size()));
        auto frame = std::make_unique<ID3_Frame>();
        frame->SetSpec(specForVersion(checked.majorVersion, checked.minorVersion));
        if (!frame->Parse(reader))
            continue;
        if (frame->GetID() == ID3FID_NOFRAME)
            result.rewritable = false;
        if (const ID3_Field* encoding = frame->GetField(ID3FN_TEXTENC)) {
            const uint32_t value = encoding->Get();
            if (value == ID3TE_UTF16BE || value == ID3TE_UTF8)
                result.rewritable = false;
        }
        tag.AttachFrame(frame.release());
        ++result.frames;
    }
    if (check.hasV1Tag)
        addV1Values(check.v1Tag, tag);
    return result;
}

} // namespace Zelvora::Tags
