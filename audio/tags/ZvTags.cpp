#include "audio/tags/ZvTags.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvId3Prefix.h"
#include "audio/tags/ZvId3TagCheck.h"
#include "audio/tags/ZvId3TagReader.h"
#include "audio/tags/ZvTagFile.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"
#include "platform/PlatformTemporaryFile.h"

#include <id3/globals.h>
#include <id3/tag.h>
#include <id3/writers.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Zelvora::Tags {

namespace {

using Form = ZvTagFrame::Form;

const ZvTagFrame kKeyTable[] = {
    {u"tagTitle", "TIT2", Form::FormText, nullptr, ID3FID_TITLE},
    {u"tagArtist", "TPE1", Form::FormText, nullptr, ID3FID_LEADARTIST},
    {u"tagBpm", "TBPM", Form::FormNumberText, nullptr, ID3FID_BPM},
    {u"tagYear", "TYER", Form::FormNumberText, nullptr, ID3FID_YEAR},
    {u"tagAlbum", "TALB", Form::FormText, nullptr, ID3FID_ALBUM},
    {u"tagComposer", "TCOM", Form::FormText, nullptr, ID3FID_COMPOSER},
    {u"tagCopyright", "TCOP", Form::FormText, nullptr, ID3FID_COPYRIGHT},
    {u"tagFileOwner", "TOWN", Form::FormText, nullptr, ID3FID_FILEOWNER},
    {u"tagPublisher", "TPUB", Form::FormText, nullptr, ID3FID_PUBLISHER},
    {u"tagBand", "TPE2", Form::FormText, nullptr, ID3FID_BAND},
    {u"tagPartInSet", "TPOS", Form::FormText, nullptr, ID3FID_PARTINSET},
    {u"tagVersion", "TIT3", Form::FormText, nullptr, ID3FID_SUBTITLE},
    {u"tagGenre", "TCON", Form::FormGenre, nullptr, ID3FID_CONTENTTYPE},
    {u"tagLyrics", "USLT", Form::FormText, nullptr, ID3FID_UNSYNCEDLYRICS},
    {u"tagComment", "COMM", Form::FormComment, "", ID3FID_COMMENT},
    {u"tagMood", "PRIV", Form::FormPrivateText, "WM/Mood", ID3FID_PRIVATE},
    {u"tagAutoCue", "ETCO", Form::FormAutoCue, nullptr, ID3FID_EVENTTIMING},
    {u"tagReplayGain", "COMM", Form::FormComment, "ReplayGain", ID3FID_COMMENT},
    {u"tagISRC", "TSRC", Form::FormText, nullptr, ID3FID_ISRC},
    {u"tagBeatGrid", "PRIV", Form::FormPrivateData, "Zv/BeatGrid", ID3FID_PRIVATE},
    {u"tagTrackLength", "TLEN", Form::FormNumberText, nullptr, ID3FID_SONGLEN},
    {u"tagBeatGridSamplerate", "PRIV", Form::FormPrivateText, "Zv/BeatGridSampleRate", ID3FID_PRIVATE},
    {u"tagTrackGrouping", "TIT1", Form::FormText, nullptr, ID3FID_CONTENTGROUP},
    {u"tagPlayCount", "PCNT", Form::FormPlayCount, nullptr, ID3FID_PLAYCOUNTER},
    {u"tagRating", "POPM", Form::FormRating, "Rating", ID3FID_POPULARIMETER},
    {u"tagPngPicture", "APIC", Form::FormPicture, "image/png", ID3FID_PICTURE},
    {u"tagJpgPicture", "APIC", Form::FormPicture, "image/jpeg", ID3FID_PICTURE},
    {u"tagTrackTotal", "TRCK", Form::FormTrackTotal, nullptr, ID3FID_TRACKNUM},
    {u"tagTrackNumber", "TRCK", Form::FormTrackNumber, nullptr, ID3FID_TRACKNUM},
};

// The six values a RIFF file's chunk keeps, by key.
constexpr const char16_t* kKeptKeys[] = {u"tagTitle", u"tagArtist", u"tagBpm", u"tagYear", u"tagAlbum", u"tagGenre"};

// The auto-cue record in the ETCO frame: time-stamp format 2, event 1, two zero bytes, then
// the cue as a signed 32-bit little-endian number.
constexpr std::size_t kAutoCueBytes = 8;

constexpr std::size_t kCopyBlockBytes = 65536;
// The file title inside the temporary copy's name.
constexpr std::size_t kCopyTitleMaxBytes = 48;

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file (the copy of a RIFF file's ID3 chunk, a file being rewritten with its new
// tag): removed when it goes out of scope, unless kept.
class TemporaryCopy
{
public:
    TemporaryCopy() = default;
    ~TemporaryCopy()
    {
        file_.reset();
        if (!path_.empty())
            Platform::removeFile(path_);
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    bool create(const std::string& folder, const std::string& title)
    {
        file_.reset(Platform::createUniqueFile(folder, "Zv_" + title + "_", ".tmp", path_));
        return file_ != nullptr;
    }
    std::FILE* file() const noexcept { return file_.get(); }
    // Closes the copy; false when its last bytes could not be written.
    bool close() noexcept { return std::fclose(file_.release()) == 0; }
    // The copy has been renamed into place: it is no longer removed.
    void keep() noexcept { path_.clear(); }
    const std::string& path() const noexcept { return path_; }

private:
    FileHandle file_;
    std::string path_;
};

// ASCII letters fold; the keys are ASCII.
bool keyEquals(const ZvString* key, const char16_t* name)
{
    const char16_t* text = key->wideChars();
    const uint32_t length = key->length();
    uint32_t i = 0;
    for (; i < length && name[i]; ++i) {
        char16_t a = text[i];
        char16_t b = name[i];
        if (a >= u'A' && a <= u'Z')
            a = char16_t(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z')
            b = char16_t(b - u'A' + u'a');
        if (a != b)
            return false;
    }
    return i == length && name[i] == 0;
}

bool isExactKey(const ZvString* key, const char16_t* name)
{
    const uint32_t length = key->length();
    return std::char_traits<char16_t>::length(name) == length &&
           std::char_traits<char16_t>::compare(key->wideChars(), name, length) == 0;
}

bool sameFourCC(const unsigned char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

uint32_t littleEndian32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

// The file title as a name that is safe in a path: letters, digits, "-" and "_" of ASCII,
// anything else "_", never empty and never longer than kCopyTitleMaxBytes.
std::string safeFileTitle(const ZvString* path)
{
    std::string title;
    ZvObjectPtr<ZvString> name = path->lastPathComponent();
    ZvObjectPtr<ZvString> extension = path->pathExtension();
    uint32_t length = name ? name->length() : 0;
    if (extension && extension->length() > 0 && length > extension->length())
        length -= extension->length() + 1;
    for (uint32_t i = 0; i < length && title.size() < kCopyTitleMaxBytes; ++i) {
        const char16_t c = name->characterAtIndex(i);
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        title += plain ? char(c) : '_';
    }
    return title.empty() ? std::string("track") : title;
}

// Cuts text bytes at their first terminator: one zero byte, or a zero unit for UTF-16.
std::size_t terminatedLength(const unsigned char* bytes, std::size_t length, bool wide)
{
    if (!wide)
        return ::strnlen(reinterpret_cast<const char*>(bytes), length);
    length &= ~std::size_t(1);
    for (std::size_t i = 0; i + 1 < length; i += 2)
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            return i;
    return length;
}

// id3lib keeps big-endian UTF-16 and UTF-8 text but hands it out only in the two forms of
// version 2.3. Its writer gives the kept bytes back: UTF-16BE as UTF-16 with a little-endian
// mark, UTF-8 with the same mark and each pair of bytes swapped (an odd last byte is lost
// to id3lib's writer).
ZvObjectPtr<ZvString> textOfOtherEncoding(const ID3_Field* field, ID3_TextEnc encoding)
{
    std::vector<unsigned char> rendered(field->Size() + 16);
    ID3_MemoryWriter writer(rendered.data(), rendered.size());
    field->Render(writer);
    std::size_t length = std::min<std::size_t>(writer.getCur(), rendered.size());
    if (length < 2 || rendered[0] != 0xFF || rendered[1] != 0xFE)
        return ZvString::string();
    const unsigned char* bytes = rendered.data() + 2;
    length -= 2;
    if (encoding == ID3TE_UTF16BE)
        return ZvString::stringWithBytes(bytes, uint32_t(terminatedLength(bytes, length, true)), ZvEncodingUTF16LE);
    std::vector<unsigned char> utf8(bytes, bytes + length);
    for (std::size_t i = 0; i + 1 < utf8.size(); i += 2)
        std::swap(utf8[i], utf8[i + 1]);
    return ZvString::stringWithBytes(utf8.data(), uint32_t(terminatedLength(utf8.data(), utf8.size(), false)),
                                     ZvEncodingUTF8);
}

// True for bytes that are UTF-8 and not plain ASCII: how comments were once written into
// fields marked ISO-8859-1.
bool looksLikeUtf8(const unsigned char* bytes, std::size_t length)
{
    bool multiByte = false;
    for (std::size_t i = 0; i < length;) {
        const unsigned char lead = bytes[i];
        std::size_t follow = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF)
            follow = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            follow = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            follow = 3;
        else
            return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if (i + k >= length || (bytes[i + k] & 0xC0) != 0x80)
                return false;
        multiByte = true;
        i += follow + 1;
    }
    return multiByte;
}

// The text of a text field by its encoding: UTF-16 with a mark (id3lib hands it over
// big-endian, the mark taken off), UTF-16BE, UTF-8, or the ANSI code page. With
// `acceptUtf8`, ISO-8859-1 bytes that form UTF-8 read as UTF-8. Empty without text.
ZvObjectPtr<ZvString> textOfField(const ID3_Field* field, bool acceptUtf8 = false)
{
    if (!field || field->GetType() != ID3FTY_TEXTSTRING)
        return ZvString::string();
    const ID3_TextEnc encoding = field->GetEncoding();
    if (encoding == ID3TE_UTF16) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(field->GetRawUnicodeText());
        if (!bytes)
            return ZvString::string();
        const std::size_t length = terminatedLength(bytes, field->Size(), true);
        return ZvString::stringWithBytes(bytes, uint32_t(length), ZvEncodingUTF16BEWithMark);
    }
    if (encoding == ID3TE_UTF16BE || encoding == ID3TE_UTF8)
        return textOfOtherEncoding(field, encoding);
    const char* text = field->GetRawText();
    if (!text)
        return ZvString::string();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t length = terminatedLength(bytes, field->Size(), false);
    const bool utf8 = acceptUtf8 && looksLikeUtf8(bytes, length);
    return ZvString::stringWithBytes(text, uint32_t(length), utf8 ? ZvEncodingUTF8 : ZvEncodingWindowsLatin1);
}

ZvObjectPtr<ZvString> textOfFrame(const ID3_Frame* frame, ID3_FieldID id, bool acceptUtf8 = false)
{
    return frame ? textOfField(frame->GetField(id), acceptUtf8) : ZvString::string();
}

// Bytes of a binary field (borrowed; null with `length` 0 when there are none).
const unsigned char* bytesOfField(const ID3_Field* field, std::size_t& length)
{
    length = 0;
    if (!field || field->GetType() != ID3FTY_BINARY)
        return nullptr;
    const unsigned char* bytes = field->GetRawBinary();
    if (bytes)
        length = field->Size();
    return bytes;
}

// UTF-16LE text up to its first zero unit (or its end): how the PRIV text frames hold it.
ZvObjectPtr<ZvString> littleEndianText(const unsigned char* bytes, std::size_t length)
{
    std::u16string units;
    for (std::size_t i = 0; bytes && i + 1 < length; i += 2) {
        const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        units += unit;
    }
    return ZvString::stringWithCharacters(units.data(), uint32_t(units.size()));
}

// The text of a value for a text frame: a string as it is, a number as its display text.
ZvObjectPtr<ZvString> textOfValue(const ZvObject* value)
{
    if (const auto* string = dynamic_cast<const ZvString*>(value))
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(string));
    if (const auto* number = dynamic_cast<const ZvNumber*>(value))
        return number->stringValue();
    return nullptr;
}

// The integer of a number, or of a string's leading digits.
bool integerOfValue(const ZvObject* value, int64_t& result)
{
    if (const auto* number = dynamic_cast<const ZvNumber*>(value)) {
        result = number->longLongValue();
        return true;
    }
    if (const auto* string = dynamic_cast<const ZvString*>(value)) {
        result = string->intValue();
        return true;
    }
    return false;
}

const ZvData* dataOfValue(const ZvObject* value) { return dynamic_cast<const ZvData*>(value); }

// Big-endian UTF-16 code units, the form id3lib's Unicode setter takes, zero-terminated.
std::vector<unicode_t> unicodeForLibrary(const ZvString* text)
{
    std::vector<unicode_t> units;
    units.reserve(text->length() + 1);
    for (uint32_t i = 0; i < text->length(); ++i) {
        const char16_t c = text->characterAtIndex(i);
        const unsigned char bytes[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)};
        unicode_t unit;
        std::memcpy(&unit, bytes, sizeof unit);
        units.push_back(unit);
    }
    units.push_back(0);
    return units;
}

// Sets a text field (and a frame's description, when it has one) as UTF-16 with a mark,
// the one Unicode form ID3v2.3 has.
void setUnicodeText(ID3_Frame& frame, const ZvString* text)
{
    if (ID3_Field* encoding = frame.GetField(ID3FN_TEXTENC))
        encoding->Set(uint32_t(ID3TE_UTF16));
    if (ID3_Field* description = frame.GetField(ID3FN_DESCRIPTION))
        description->SetEncoding(ID3TE_UTF16);
    if (ID3_Field* field = frame.GetField(ID3FN_TEXT)) {
        field->SetEncoding(ID3TE_UTF16);
        const std::vector<unicode_t> units = unicodeForLibrary(text);
        field->Set(units.data());
    }
}

// Sets a text field as plain ASCII (numbers the program formats itself).
void setAsciiText(ID3_Frame& frame, const std::string& text)
{
    if (ID3_Field* encoding = frame.GetField(ID3FN_TEXTENC))
        encoding->Set(uint32_t(ID3TE_ISO8859_1));
    if (ID3_Field* field = frame.GetField(ID3FN_TEXT))
        field->Set(text.c_str());
}

void setBytes(ID3_Frame& frame, ID3_FieldID id, const unsigned char* bytes, std::size_t length)
{
    if (ID3_Field* field = frame.GetField(id))
        field->Set(bytes, length);
}

void setLatin1(ID3_Frame& frame, ID3_FieldID id, const char* text)
{
    if (ID3_Field* field = frame.GetField(id))
        field->Set(text);
}

// The field that tells apart frames of the same id, for the forms that have one.
ID3_FieldID matchFieldOf(Form form)
{
    switch (form) {
    case Form::FormComment:
        return ID3FN_DESCRIPTION;
    case Form::FormPrivateText:
    case Form::FormPrivateData:
        return ID3FN_OWNER;
    case Form::FormRating:
        return ID3FN_EMAIL;
    default:
        return ID3FN_NOFIELD;
    }
}

// The first frame of an id whose field holds exactly `text`. id3lib's find walks on from
// the frame it found last and wraps round, so a walk ends when it meets its first frame.
ID3_Frame* findFrame(const ID3_Tag& tag, ID3_FrameID id, ID3_FieldID fieldId, const char* text)
{
    ID3_Frame* first = tag.Find(id);
    if (!first || fieldId == ID3FN_NOFIELD)
        return first;
    ZvObjectPtr<ZvString> wanted = ZvString::stringWithCString(text, ZvEncodingWindowsLatin1);
    ID3_Frame* frame = first;
    do {
        if (textOfFrame(frame, fieldId)->isEqualToString(wanted.get()))
            return frame;
        frame = tag.Find(id);
    } while (frame && frame != first);
    return nullptr;
}

// "n" of a TRCK text "n/m" (the whole text without "/") and "m" (absent without "/").
struct TrackText
{
    int32_t number = 0;
    bool hasTotal = false;
    int32_t total = 0;
};

TrackText parseTrackText(const ZvString* text)
{
    TrackText track;
    static const char16_t kSlash[] = u"/";
    ZvObjectPtr<ZvString> slash = ZvString::stringWithCharacters(kSlash, 1);
    const ZvRange range = text->rangeOfString(slash.get());
    if (range.length == 0) {
        track.number = text->intValue();
        return track;
    }
    track.number = text->substringToIndex(range.location)->intValue();
    track.hasTotal = true;
    track.total = text->substringFromIndex(range.location + 1)->intValue();
    return track;
}

// TCON: "(n)" names the n-th ID3v1 genre; a number outside the list gives the empty string.
ZvObjectPtr<ZvString> genreOfText(const ZvString* text)
{
    if (text->length() == 0 || text->characterAtIndex(0) != u'(')
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(text));
    const uint32_t inner = text->length() >= 2 ? text->length() - 2 : 0;
    const int32_t n = text->substringWithRange(1, inner)->intValue();
    if (n < 0 || n >= ID3_NR_OF_V1_GENRES)
        return ZvString::string();
    return ZvString::stringWithCString(ID3_v1_genre_description[n], ZvEncodingWindowsLatin1);
}

// TBPM: tempos kept as 1234 or 12345 mean 123.4 and 123.45.
float tempoOfText(const ZvString* text)
{
    const float x = text->floatValue();
    if (x <= 600.0f)
        return x;
    if (x <= 6000.0f)
        return x * 0.1f;
    return x * 0.01f;
}

} // namespace

// ---- Life

ZvTags::ZvTags() : tag_(std::make_unique<ID3_Tag>()) {}

ZvTags::~ZvTags() = default;

ZvTags* ZvTags::alloc() { return ZvNew("ZvTags::alloc", [] { return new ZvTags(); }); }

const CLASSINFO* ZvTags::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvTags> ZvTags::tagsWithPath(const ZvString* path)
{
    return ZvObjectPtr<ZvTags>::adopt(ZvTags::alloc()->initWithPath(path));
}

ZvTags* ZvTags::initWithPath(const ZvString* path)
{
    if (!path)
        return ZvFailInit(this);
    path_ = ZvString::stringWithString(path);
    ZvObjectPtr<ZvString> extension = Codecs::lowercaseExtension(path);
    bool opened = false;
    if (Codecs::extensionInList(Codecs::ZvSndFileExtensions, extension.get()))
        opened = readRiffChunk();
    else if (Codecs::extensionInList(Codecs::ZvFFmpegExtensions, extension.get()))
        opened = linkMpegFile();
    return opened ? this : ZvFailInit(this);
}

// A RIFF file carries its tag in an "ID32" chunk after the "fmt " chunk and an optional
// padding, "data" and "LIST" chunk. id3lib reads tags only at the start of a file, so the
// tag goes into a private copy of its own, which is read and removed at once.
bool ZvTags::readRiffChunk()
{
    const std::string fsPath = ZvFileManager::fileSystemPath(path_.get());
    FileHandle source(ZvTagFile::openRegularFile(fsPath));
    if (!source)
        return false;

    // The RIFF header and a 16-byte "fmt " chunk, then the next chunk's header at 36.
    unsigned char header[44];
    if (std::fread(header, 1, sizeof header, source.get()) != sizeof header)
        return false;
    unsigned char id[4];
    std::memcpy(id, header + 36, 4);
    uint32_t size = littleEndian32(header + 40);
    auto skipToNextChunk = [&]() {
        unsigned char next[8];
        if (std::fseek(source.get(), long(size), SEEK_CUR) != 0 || std::fread(next, 1, 8, source.get()) != 8)
            return false;
        std::memcpy(id, next, 4);
        size = littleEndian32(next + 4);
        return true;
    };
    // Chunk sizes are taken as written, without a pad byte.
    if ((std::memcmp(id, "PAD", 3) == 0 || sameFourCC(id, "data") || sameFourCC(id, "LIST")) && !skipToNextChunk())
        return false;
    if (id[0] == 'd' && (!sameFourCC(id, "data") || !skipToNextChunk()))
        return false;
    if (id[0] == 'L' && (!sameFourCC(id, "LIST") || !skipToNextChunk()))
        return false;
    if (!sameFourCC(id, "ID32"))
        return false;
    const long tagStart = std::ftell(source.get());
    unsigned char magic[3];
    if (tagStart < 0 || std::fread(magic, 1, 3, source.get()) != 3 || std::memcmp(magic, "ID3", 3) != 0 ||
        std::fseek(source.get(), tagStart, SEEK_SET) != 0)
        return false;

    ZvFileManager* manager = ZvFileManager::defaultManager();
    ZvObjectPtr<ZvString> folder = manager ? manager->temporaryDirectory() : nullptr;
    const std::string folderPath = ZvFileManager::fileSystemPath(folder.get());
    TemporaryCopy copy;
    if (folderPath.empty() || !copy.create(folderPath, safeFileTitle(path_.get())))
        return false;
    std::vector<unsigned char> block(kCopyBlockBytes);
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), source.get());
        if (n > 0 && std::fwrite(block.data(), 1, n, copy.file()) != n)
            return false;
        if (n < block.size())
            break;
    }
    if (std::ferror(source.get()) || !copy.close())
        return false;
    source.reset();

    ZvTagFile copied;
    if (!copied.open(copy.path()))
        return false;
    const ZvId3TagCheck check = ZvId3TagCheck::checkTagFile(copied);
    if (!check.safe || !check.hasTag)
        return false;
    ZvId3TagReader::read(check, *tag_);

    kind_ = KindLinked;
    auto key = [](const char16_t* name) { return ZvString::stringWithWideChars(name); };
    title_ = ZvDynamicCast<ZvString>(tagForKey(key(u"tagTitle").get()));
    artist_ = ZvDynamicCast<ZvString>(tagForKey(key(u"tagArtist").get()));
    album_ = ZvDynamicCast<ZvString>(tagForKey(key(u"tagAlbum").get()));
    genre_ = ZvDynamicCast<ZvString>(tagForKey(key(u"tagGenre").get()));
    year_ = ZvDynamicCast<ZvNumber>(tagForKey(key(u"tagYear").get()));
    bpm_ = ZvDynamicCast<ZvNumber>(tagForKey(key(u"tagBpm").get()));
    // Nothing may reach the copy after this: it is removed on return.
    tag_->Clear();
    kind_ = KindRiffChunk;
    return true;
}

namespace {

// id3lib pads a tag so that the file with its tag ends on a multiple of this; a tag that fits
// in the old one keeps the old size (the audio stays where it was) unless that leaves more
// padding than kPadMaxBytes.
constexpr uint64_t kPadMultipleBytes = 2048;
constexpr uint64_t kPadMaxBytes = 4096;
// The largest tag body a synch-safe size can give.
constexpr uint64_t kMaxTagBodyBytes = 0x0FFFFFFF;

// Every frame rendered in version 2.3 (a version 2.2 tag is written back as 2.3, which has a
// frame for every key), by id and in order of id. Unknown frames are left out:
// the reader marks a tag holding one as not to be rewritten. (id3lib's own rendering of a
// whole tag copies it first, and its frame copy frees memory as the wrong type.)
std::vector<std::string> renderedFrames(const ID3_Tag& tag)
{
    std::vector<std::string> frames;
    for (int id = ID3FID_NOFRAME + 1; id < ID3FID_LASTFRAMEID; ++id) {
        // Find walks on from the frame it found last and wraps round.
        ID3_Frame* first = tag.Find(ID3_FrameID(id));
        for (ID3_Frame* frame = first; frame;) {
            std::ostringstream out;
            ID3_OStreamWriter writer(out);
            frame->SetSpec(ID3V2_3_0);
            frame->Render(writer);
            frames.push_back(out.str());
            frame = tag.Find(ID3_FrameID(id));
            if (frame == first)
                break;
        }
    }
    return frames;
}

void writeSynchSafe(unsigned char* target, uint64_t value)
{
    assert(value <= kMaxTagBodyBytes);
    for (int i = 0; i < 4; ++i)
        target[i] = static_cast<unsigned char>((value >> (7 * (3 - i))) & 0x7F);
}

// The tag as it goes into the file: id3lib's rendering of the frames, padded. Empty when
// id3lib rendered nothing or the tag would be too large for its header.
std::vector<unsigned char> renderedTag(ID3_Tag& tag, uint64_t oldTagBytes, uint64_t audioBytes)
{
    constexpr std::size_t kHeader = ZvId3TagCheck::kTagHeaderBytes;
    std::string text("ID3\x03\x00\x00\x00\x00\x00\x00", kHeader);
    for (const std::string& frame : renderedFrames(tag))
        text += frame;
    if (text.size() <= kHeader)
        return {};
    const uint64_t frameBytes = text.size() - kHeader;
    uint64_t bodyBytes = frameBytes;
    if (oldTagBytes > kHeader && oldTagBytes - kHeader >= frameBytes && oldTagBytes - kHeader - frameBytes < kPadMaxBytes)
        bodyBytes = oldTagBytes - kHeader;
    else
        bodyBytes = ((kHeader + frameBytes + audioBytes) / kPadMultipleBytes + 1) * kPadMultipleBytes - kHeader -
                    audioBytes;
    if (bodyBytes > kMaxTagBodyBytes)
        return {};
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.resize(std::size_t(kHeader + bodyBytes), 0);
    writeSynchSafe(bytes.data() + 6, bodyBytes);
    assert(bytes.size() >= kHeader + frameBytes);
    return bytes;
}

// The rendered tag, walked and read again, holds every frame of the tag, unchanged.
bool readsBackWhole(const std::vector<unsigned char>& rendered, const ID3_Tag& tag)
{
    const ZvId3TagCheck check = ZvId3TagCheck::checkBytes(rendered.data(), rendered.size());
    if (!check.safe || !check.hasTag || check.tagBytes != rendered.size() || check.frames.size() != tag.NumFrames())
        return false;
    ID3_Tag again;
    const ZvId3TagReader::Result read = ZvId3TagReader::read(check, again);
    if (!read.rewritable || read.frames != tag.NumFrames() || again.NumFrames() != tag.NumFrames())
        return false;
    // Frames of one id come in the order Find's walk gives them, which starts where it last
    // stopped: compare them as sets.
    std::vector<std::string> expected = renderedFrames(tag);
    std::vector<std::string> found = renderedFrames(again);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    return expected == found;
}

// Writes `tag` followed by the bytes of `source` from `audioStart` to `audioEnd` into `copy`;
// false unless every byte went in.
bool writeCopy(std::FILE* copy, const std::vector<unsigned char>& tag, std::FILE* source, uint64_t audioStart,
               uint64_t audioEnd)
{
    if (std::fwrite(tag.data(), 1, tag.size(), copy) != tag.size())
        return false;
    if (::fseeko(source, off_t(audioStart), SEEK_SET) != 0)
        return false;
    std::vector<unsigned char> block(kCopyBlockBytes);
    uint64_t left = audioEnd - audioStart;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<uint64_t>(left, block.size()));
        const std::size_t n = std::fread(block.data(), 1, want, source);
        if (n != want || std::fwrite(block.data(), 1, n, copy) != n)
            return false;
        left -= n;
    }
    return std::fflush(copy) == 0 && ::fsync(::fileno(copy)) == 0;
}

} // namespace

// An MPEG (or other FFmpeg-kind) file: its tags read, to be read and written, once the file
// holds audio and its tags passed the check.
bool ZvTags::linkMpegFile()
{
    const std::string fsPath = ZvFileManager::fileSystemPath(path_.get());
    // Opened first: only a regular file is read at all.
    ZvTagFile file;
    if (!file.open(fsPath))
        return false;
    Codecs::Id3Prefix prefix;
    if (!Codecs::measureId3Prefix(fsPath, prefix))
        return false;
    const ZvId3TagCheck check = ZvId3TagCheck::checkTagFile(file);
    if (!check.safe)
        return false;
    const ZvId3TagReader::Result read = ZvId3TagReader::read(check, *tag_);
    writable_ = read.rewritable;
    tagBytes_ = check.tagBytes;
    readForWriting_ = false;
    kind_ = KindLinked;
    return true;
}

// The first write reads the file again, as it is now: a tag written by someone else since it
// was opened is kept, not overwritten by an older copy. When the file can no longer be read,
// or its tag could not be written back whole, the tag in memory stays as it was.
bool ZvTags::readForWriting()
{
    if (readForWriting_)
        return true;
    ZvTagFile file;
    if (!file.open(ZvFileManager::fileSystemPath(path_.get())))
        return false;
    const ZvId3TagCheck check = ZvId3TagCheck::checkTagFile(file);
    if (!check.safe)
        return false;
    auto fresh = std::make_unique<ID3_Tag>();
    if (!ZvId3TagReader::read(check, *fresh).rewritable)
        return false;
    tag_ = std::move(fresh);
    tagBytes_ = check.tagBytes;
    readForWriting_ = true;
    return true;
}

// The file rewritten with the tag in memory: the new tag, then every byte that followed the
// old tags, unchanged. The new file is made beside the old one and renamed over it only when
// the tag reads back whole and every byte is written; otherwise the file stays as it was.
bool ZvTags::writeFile()
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::canonical(ZvFileManager::fileSystemPath(path_.get()), error);
    if (error)
        return false;
    FileHandle source(ZvTagFile::openRegularFile(target.string()));
    struct stat record = {};
    if (!source || ::fstat(::fileno(source.get()), &record) != 0)
        return false;
    const uint64_t length = uint64_t(record.st_size);
    // The tags as they stand now, measured by their headers.
    ZvTagFile file;
    if (!file.open(target.string()))
        return false;
    const ZvId3TagCheck now = ZvId3TagCheck::checkTagFile(file);
    if (!now.safe || now.tagBytes > length || file.length() != length)
        return false;
    const std::vector<unsigned char> tag = renderedTag(*tag_, now.tagBytes, length - now.tagBytes);
    if (tag.empty() || !readsBackWhole(tag, *tag_))
        return false;

    TemporaryCopy copy;
    if (!copy.create(target.parent_path().string(), safeFileTitle(path_.get())))
        return false;
    if (!writeCopy(copy.file(), tag, source.get(), now.tagBytes, length) ||
        ::fchmod(::fileno(copy.file()), record.st_mode & 07777) != 0 || !copy.close())
        return false;
    // The old file must still be what was measured.
    struct stat again = {};
    if (::fstat(::fileno(source.get()), &again) != 0 || again.st_size != record.st_size ||
        again.st_mtim.tv_sec != record.st_mtim.tv_sec || again.st_mtim.tv_nsec != record.st_mtim.tv_nsec)
        return false;
    if (std::rename(copy.path().c_str(), target.c_str()) != 0)
        return false;
    copy.keep();
    tagBytes_ = tag.size();
    return true;
}

// ---- Values

uint32_t ZvTags::prependedBytes() const { return uint32_t(std::min<uint64_t>(tagBytes_, UINT32_MAX)); }

const ZvTagFrame* ZvTags::frameForKey(const ZvString* key)
{
    if (!key)
        return nullptr;
    for (const ZvTagFrame& row : kKeyTable)
        if (keyEquals(key, row.key))
            return &row;
    return nullptr;
}

ZvObjectPtr<ZvObject> ZvTags::tagForKey(const ZvString* key)
{
    switch (kind_) {
    case KindLinked:
        return id3TagForKey(key);
    case KindRiffChunk:
        return cachedTagForKey(key);
    default:
        return nullptr;
    }
}

bool ZvTags::setTag(const ZvObject* value, const ZvString* key)
{
    return kind_ == KindLinked ? setId3Tag(value, key) : false;
}

ZvObjectPtr<ZvObject> ZvTags::cachedTagForKey(const ZvString* key) const
{
    if (!key)
        return nullptr;
    const ZvObjectPtr<ZvObject> kept[] = {title_, artist_, bpm_, year_, album_, genre_};
    for (std::size_t i = 0; i < std::size(kKeptKeys); ++i)
        if (keyEquals(key, kKeptKeys[i]))
            return kept[i];
    return nullptr;
}

ID3_Frame* ZvTags::currentFrame(const ZvTagFrame& row) const
{
    return findFrame(*tag_, ID3_FrameID(row.libraryId), matchFieldOf(row.form), row.match);
}

ZvObjectPtr<ZvObject> ZvTags::id3TagForKey(const ZvString* key)
{
    const ZvTagFrame* row = frameForKey(key);
    if (!row || kind_ != KindLinked)
        return nullptr;
    const ID3_Frame* frame = currentFrame(*row);
    if (!frame)
        return row->form == Form::FormPrivateText && std::strcmp(row->match, "WM/Mood") == 0 ? ZvString::string()
                                                                                              : nullptr;
    std::size_t length = 0;
    switch (row->form) {
    case Form::FormPrivateText: {
        const unsigned char* bytes = bytesOfField(frame->GetField(ID3FN_DATA), length);
        return littleEndianText(bytes, length);
    }
    case Form::FormPrivateData: {
        const unsigned char* bytes = bytesOfField(frame->GetField(ID3FN_DATA), length);
        auto data = ZvMutableData::dataWithCapacity(uint32_t(length));
        if (length > 0)
            data->appendBytes(bytes, uint32_t(length));
        return data;
    }
    case Form::FormAutoCue: {
        // A record shorter than eight bytes is no cue.
        const unsigned char* bytes = bytesOfField(frame->GetField(ID3FN_DATA), length);
        if (!bytes || length < kAutoCueBytes || bytes[0] != 2 || bytes[1] != 1)
            return nullptr;
        return ZvNumber::numberWithInt(int32_t(littleEndian32(bytes + 4)));
    }
    case Form::FormPlayCount:
    case Form::FormRating: {
        const ID3_Field* field = frame->GetField(row->form == Form::FormRating ? ID3FN_RATING : ID3FN_COUNTER);
        return field ? ZvNumber::numberWithUnsignedInt(field->Get()) : nullptr;
    }
    case Form::FormPicture: {
        if (!textOfFrame(frame, ID3FN_MIMETYPE)->isEqualToString(
                ZvString::stringWithCString(row->match, ZvEncodingWindowsLatin1).get()))
            return nullptr;
        const unsigned char* bytes = bytesOfField(frame->GetField(ID3FN_DATA), length);
        auto data = ZvMutableData::dataWithCapacity(uint32_t(length));
        if (length > 0)
            data->appendBytes(bytes, uint32_t(length));
        return data;
    }
    default:
        break;
    }

    // Comments were once written as UTF-8 in fields marked ISO-8859-1; both forms read.
    ZvObjectPtr<ZvString> text = textOfFrame(frame, ID3FN_TEXT, row->form == Form::FormComment);
    switch (row->form) {
    case Form::FormNumberText:
        if (row->libraryId == ID3FID_BPM)
            return ZvNumber::numberWithFloat(tempoOfText(text.get()), 2);
        return ZvNumber::numberWithInt(text->intValue());
    case Form::FormComment:
        if (text->length() == 0)
            return nullptr;
        if (row->match[0] != 0)
            return ZvNumber::numberWithFloat(text->floatValue(), 2);
        return text;
    case Form::FormTrackNumber:
    case Form::FormTrackTotal: {
        if (text->length() == 0)
            return nullptr;
        const TrackText track = parseTrackText(text.get());
        if (row->form == Form::FormTrackNumber)
            return ZvNumber::numberWithInt(track.number);
        return track.hasTotal ? ZvNumber::numberWithInt(track.total) : nullptr;
    }
    case Form::FormGenre:
        if (text->length() == 0)
            return nullptr;
        // Genre numbers are named only for the key written exactly so; other spellings of
        // the key give the text as it stands.
        return isExactKey(key, row->key) ? genreOfText(text.get()) : text;
    default:
        return text->length() == 0 ? nullptr : text;
    }
}

std::unique_ptr<ID3_Frame> ZvTags::makeFrame(const ZvTagFrame& row, const ZvObject* value,
                                             ID3_Frame* current) const
{
    auto frame = std::make_unique<ID3_Frame>(ID3_FrameID(row.libraryId));
    int64_t integer = 0;
    switch (row.form) {
    case Form::FormPrivateText: {
        ZvObjectPtr<ZvString> text = ZvDynamicCast<ZvString>(ZvObjectPtr<ZvObject>(const_cast<ZvObject*>(value)));
        ZvObjectPtr<ZvData> bytes = text ? text->dataUsingEncoding(ZvEncodingUTF16LE) : nullptr;
        if (!bytes || bytes->length() == 0)
            return nullptr;
        setLatin1(*frame, ID3FN_OWNER, row.match);
        setBytes(*frame, ID3FN_DATA, bytes->bytes(), bytes->length());
        return frame;
    }
    case Form::FormPrivateData:
    case Form::FormPicture: {
        const ZvData* data = dataOfValue(value);
        if (!data || data->length() == 0)
            return nullptr;
        setLatin1(*frame, row.form == Form::FormPicture ? ID3FN_MIMETYPE : ID3FN_OWNER, row.match);
        setBytes(*frame, ID3FN_DATA, data->bytes(), data->length());
        return frame;
    }
    case Form::FormPlayCount:
        if (!integerOfValue(value, integer))
            return nullptr;
        frame->GetField(ID3FN_COUNTER)->Set(uint32_t(std::clamp<int64_t>(integer, 0, UINT32_MAX)));
        return frame;
    case Form::FormRating: {
        if (!integerOfValue(value, integer))
            return nullptr;
        // The play count stays in the counter the rating frame shares.
        const ID3_Frame* counter = tag_->Find(ID3FID_PLAYCOUNTER);
        const ID3_Field* count = counter ? counter->GetField(ID3FN_COUNTER) : nullptr;
        setLatin1(*frame, ID3FN_EMAIL, row.match);
        frame->GetField(ID3FN_RATING)->Set(uint32_t(std::clamp<int64_t>(integer, 0, 255)));
        frame->GetField(ID3FN_COUNTER)->Set(count ? count->Get() : 0);
        return frame;
    }
    case Form::FormAutoCue: {
        if (!integerOfValue(value, integer))
            return nullptr;
        const uint32_t cue = uint32_t(int32_t(std::clamp<int64_t>(integer, INT32_MIN, INT32_MAX)));
        const unsigned char record[kAutoCueBytes] = {2, 1, 0, 0, static_cast<unsigned char>(cue & 0xFF),
                                                     static_cast<unsigned char>((cue >> 8) & 0xFF),
                                                     static_cast<unsigned char>((cue >> 16) & 0xFF),
                                                     static_cast<unsigned char>(cue >> 24)};
        setBytes(*frame, ID3FN_DATA, record, sizeof record);
        return frame;
    }
    case Form::FormTrackNumber:
    case Form::FormTrackTotal: {
        if (!integerOfValue(value, integer))
            return nullptr;
        const int32_t given = int32_t(std::clamp<int64_t>(integer, INT32_MIN, INT32_MAX));
        ZvObjectPtr<ZvString> old = textOfFrame(current, ID3FN_TEXT);
        const TrackText track = old->length() > 0 ? parseTrackText(old.get()) : TrackText{};
        std::string text;
        if (row.form == Form::FormTrackNumber)
            text = track.hasTotal ? std::to_string(given) + "/" + std::to_string(track.total) : std::to_string(given);
        else
            text = std::to_string(track.number) + "/" + std::to_string(given);
        setAsciiText(*frame, text);
        return frame;
    }
    case Form::FormComment: {
        setLatin1(*frame, ID3FN_DESCRIPTION, row.match);
        if (row.match[0] != 0) {
            // ReplayGain: the number in its display form.
            ZvObjectPtr<ZvNumber> gain;
            if (const auto* number = dynamic_cast<const ZvNumber*>(value))
                gain = ZvObjectPtr<ZvNumber>(const_cast<ZvNumber*>(number));
            else if (const auto* string = dynamic_cast<const ZvString*>(value))
                gain = ZvNumber::numberWithFloat(string->floatValue(), 2);
            if (!gain)
                return nullptr;
            ZvObjectPtr<ZvString> text = gain->stringValue();
            setAsciiText(*frame, text->UTF8String());
            return frame;
        }
        ZvObjectPtr<ZvString> text = textOfValue(value);
        if (!text)
            return nullptr;
        setUnicodeText(*frame, text.get());
        return frame;
    }
    case Form::FormText:
    case Form::FormGenre:
    case Form::FormNumberText: {
        ZvObjectPtr<ZvString> text = textOfValue(value);
        if (!text)
            return nullptr;
        setUnicodeText(*frame, text.get());
        return frame;
    }
    }
    return nullptr;
}

bool ZvTags::setId3Tag(const ZvObject* value, const ZvString* key)
{
    if (kind_ != KindLinked || !writable_ || !value)
        return false;
    const ZvTagFrame* row = frameForKey(key);
    if (!row || !readForWriting())
        return false;
    ID3_Frame* current = currentFrame(*row);
    // Everything that can refuse the value does so before the tag changes.
    std::unique_ptr<ID3_Frame> replacement = makeFrame(*row, value, current);
    if (!replacement)
        return false;

    std::unique_ptr<ID3_Frame> removed(current ? tag_->RemoveFrame(current) : nullptr);
    ID3_Frame* added = replacement.get();
    tag_->AttachFrame(replacement.release());
    if (writeFile())
        return true;

    // The file was not written: the tag in memory goes back to what the file holds.
    delete tag_->RemoveFrame(added);
    if (removed)
        tag_->AttachFrame(removed.release());
    return false;
}

} // namespace Zelvora::Tags
