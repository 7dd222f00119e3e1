// ZvTags: one audio file's tags as values under keys ("tagTitle", "tagBpm", ...), kept in ID3v2
// through id3lib, the program's analysis results (tempo, ReplayGain, cue, beat grid) included.
// Made per use by the scanner, the controllers or the track dialog; one thread at a time. A
// linked object rewrites its file on every successful setTag; a WAV file's tag is read only.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>
#include <memory>

class ID3_Frame;
class ID3_Tag;

namespace Zelvora {
class ZvNumber;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Tags {

// One row of the key table: which frame holds a key's value and how.
struct ZvTagFrame
{
    // How the value sits in its frame.
    enum Form : int32_t
    {
        FormText = 0,         // the frame's text, a ZvString
        FormNumberText,       // TBPM, TLEN, TYER: a number written as text
        FormGenre,            // TCON: text, "(n)" names an ID3v1 genre
        FormComment,          // COMM with the description in `match`
        FormPrivateText,      // PRIV with owner `match`: UTF-16LE text
        FormPrivateData,      // PRIV with owner `match`: the bytes as they are
        FormAutoCue,          // ETCO: the 8-byte cue record
        FormPlayCount,        // PCNT: the counter
        FormRating,           // POPM with e-mail `match`: the rating
        FormPicture,          // APIC with the MIME type in `match`
        FormTrackNumber,      // TRCK before "/"
        FormTrackTotal,       // TRCK after "/"
    };

    const char16_t* key;   // "tagTitle", compared without regard to case
    const char* frameId;   // the four-character ID3v2.3 frame id, "TIT2"
    Form form;
    const char* match;     // owner, e-mail, description or MIME type; null when unused
    int32_t libraryId;     // id3lib's number for the frame id
};

class ZvTags : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTags", &ZvObject::classRecord};

    // What initWithPath found.
    enum Kind : int32_t
    {
        KindNone = 0,      // no tag: no values
        KindLinked = 1,    // linked to the file itself: read and write
        KindRiffChunk = 4, // values kept from a RIFF file's "ID32" chunk: read only
    };

    static ZvTags* alloc();
    // A new object on which initWithPath ran; null when that failed.
    static ZvObjectPtr<ZvTags> tagsWithPath(const ZvString* path);

    // Opens the tags of the file: a file of the libsndfile kinds through its RIFF "ID32"
    // chunk, a file of the FFmpeg kinds (with audio in its first 100,000 bytes after the tag)
    // through id3lib. Returns this, or releases the object and returns null: for a file that
    // cannot be read, a RIFF file without the chunks expected, an ID3 tag id3lib cannot read
    // safely, an extension of neither kind, or a file of zeros.
    virtual ZvTags* initWithPath(const ZvString* path);

    // The value under `key` (see the key table), or null: no such frame, a key without a
    // frame, or an object of kind 0.
    ZvObjectPtr<ZvObject> tagForKey(const ZvString* key);
    // Writes `value` under `key` and rewrites the file through a new file beside it, renamed
    // over it; every byte after the old tags stays as it was. False, with the tag and the file
    // as they were, for an object that is not linked, a null value, a value of the wrong kind,
    // a key without a frame, empty bytes for a data key, a tag id3lib cannot read or write back
    // whole (it would be lost), or a file that could not be written.
    bool setTag(const ZvObject* value, const ZvString* key);
    // The size of the ID3v2 tags in front of the audio data, measured from their headers.
    uint32_t prependedBytes() const;

    // The values kept from a RIFF file: title, artist, bpm, year, album and genre; any
    // other key null.
    ZvObjectPtr<ZvObject> cachedTagForKey(const ZvString* key) const;
    // Reads a key from the linked tag.
    ZvObjectPtr<ZvObject> id3TagForKey(const ZvString* key);
    // Writes a key into the linked tag and the file (setTag's contract).
    bool setId3Tag(const ZvObject* value, const ZvString* key);

    // The key table's row for `key` (compared without regard to case); null for a key
    // without a frame.
    static const ZvTagFrame* frameForKey(const ZvString* key);

    int32_t kind() const noexcept { return kind_; }
    // The file's path (borrowed).
    const ZvString* path() const noexcept { return path_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvTags() override;

protected:
    ZvTags();

private:
    bool readRiffChunk();
    bool linkMpegFile();
    bool readForWriting();
    bool writeFile();
    ID3_Frame* currentFrame(const ZvTagFrame& row) const;
    // The new frame for the value, built before anything in the tag changes; null when the
    // value cannot be written under the key.
    std::unique_ptr<ID3_Frame> makeFrame(const ZvTagFrame& row, const ZvObject* value, ID3_Frame* current) const;

    int32_t kind_ = KindNone;
    // Writing is refused for a tag holding a frame id3lib does not know, which it would write
    // back under an id it never set, and for a tag with UTF-16BE or UTF-8 text, which it
    // would write back garbled.
    bool writable_ = false;
    // The tag was read again from the file at the first write (readForWriting).
    bool readForWriting_ = false;
    // The bytes the ID3v2 tags take at the start of the file, by their headers.
    uint64_t tagBytes_ = 0;
    std::unique_ptr<ID3_Tag> tag_;
    ZvObjectPtr<ZvString> title_;
    ZvObjectPtr<ZvString> album_;
    ZvObjectPtr<ZvString> artist_;
    ZvObjectPtr<ZvString> genre_;
    ZvObjectPtr<ZvNumber> year_;
    ZvObjectPtr<ZvNumber> bpm_;
    ZvObjectPtr<ZvString> path_;
};

} // namespace Zelvora::Tags
