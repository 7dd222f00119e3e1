// The editable fields of the track information dialog: control, checkbox, column, tag key,
// value kind and stored value. Private to the dialog's sources.
#pragma once

#include "app/library/ZvTrackInfoDlg.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"

#include <array>

enum class FieldKind
{
    Text,        // trimmed, an SQL literal
    Decimal,     // two decimals
    Integer,     // a whole number, 0 for an empty field
    TrackNumber, // an integer whose stored values below 1 show empty
    Folder,      // the folder of the path
    FileName,    // the file name of the path, with its extension
};

struct ZvTrackInfoDlg::Field
{
    int32_t id;
    int32_t checkId;      // 0: none
    const char16_t* column;
    const char16_t* tagKey; // null: none
    FieldKind kind;
    // The stored value (a text or a number), null when there is none.
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> (*stored)(Zelvora::Recordcase::ZvTrack* track);
};

// Indexes into ZvTrackInfoDlg::fields.
enum : int32_t {
    fieldTitle, fieldArtist, fieldAlbum, fieldGenre, fieldVersion, fieldGrouping, fieldComments, fieldBpm,
    fieldPlayCount, fieldYear, fieldRating, fieldGain, fieldAutoCue, fieldMood, fieldTrackNumber, fieldTrackTotal,
    fieldIsrc, fieldCopyright, fieldFileOwner, fieldPublisher, fieldFolder, fieldFileName, fieldCount,
};

// The order in which "Read tag" fills the fields from the file's tags.
inline constexpr std::array<int32_t, 20> readTagOrder{
    fieldTitle, fieldArtist, fieldAlbum, fieldVersion, fieldGrouping, fieldMood, fieldComments,
    fieldCopyright, fieldFileOwner, fieldPublisher, fieldYear, fieldRating, fieldBpm, fieldGenre,
    fieldPlayCount, fieldGain, fieldAutoCue, fieldIsrc, fieldTrackTotal, fieldTrackNumber};

// Whether the path names an MP3 file (extension "mp3", case aside): only those get tags.
inline bool isMp3Path(const Zelvora::ZvString* path)
{
    auto extension = path->pathExtension();
    return extension && extension->isEqualToStringIgnoringCase(Zelvora::ZvString::stringWithWideChars(u"mp3").get());
}
