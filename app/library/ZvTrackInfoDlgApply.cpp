// The track information dialog's writing: what counts as a changed field, the statement of one
// track, the statements of several, and the tags of MP3 files.
#include "app/library/ZvTrackInfoDlg.h"

#include "app/library/ZvTrackInfoFields.h"
#include "audio/tags/ZvTags.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvTrack.h"

using namespace Zelvora;
using Zelvora::Recordcase::ZvTrack;

namespace {

using Dlg = ZvTrackInfoDlg;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// The getter is a template argument, so each instantiation is a plain function taking just the
// track, which is the form the field table stores. A null from the getter stays null, and
// storedText then reports that the track has no value.
template <auto Getter>
ZvObjectPtr<ZvObject> storedString(ZvTrack* track)
{
    return ZvObjectPtr<ZvObject>((track->*Getter)().get());
}

template <auto Getter>
ZvObjectPtr<ZvObject> storedNumber(ZvTrack* track)
{
    return ZvObjectPtr<ZvObject>((track->*Getter)().get());
}

// A tempo of 0 is a track not yet analysed: it has none.
ZvObjectPtr<ZvObject> storedTempo(ZvTrack* track)
{
    // A tempo of 0 becomes null rather than "0.00". An empty tempo field on such a track therefore
    // counts as unchanged, and only typed text leads to a write.
    auto tempo = track->bpm();
    return tempo && tempo->floatValue() > 0.0f ? ZvObjectPtr<ZvObject>(tempo.get()) : nullptr;
}

ZvObjectPtr<ZvObject> storedFolder(ZvTrack* track)
{
    // A path of one character or none counts as no path, so the result is null and isChanged then
    // looks only at whether the folder field holds text. storedFileName uses the same limit.
    auto path = track->path();
    return ZvObjectPtr<ZvObject>(path->length() > 1 ? path->stringByDeletingLastPathComponent().get() : nullptr);
}

ZvObjectPtr<ZvObject> storedFileName(ZvTrack* track)
{
    auto path = track->path();
    return ZvObjectPtr<ZvObject>(path->length() > 1 ? path->lastPathComponentBySet().get() : nullptr);
}

// Strips blanks and line breaks from both ends; blanks inside the text stay. The database columns
// receive this form, while isChanged compares the text untrimmed.
ZvObjectPtr<ZvString> trimmed(const ZvString* value)
{
    ZvObjectPtr<ZvCharacterSet> blanks = ZvCharacterSet::whitespaceAndNewlineCharacterSet();
    return value->stringByTrimmingCharactersInSet(blanks.get());
}

bool isTextKind(FieldKind kind) { return kind == FieldKind::Text || kind == FieldKind::Folder || kind == FieldKind::FileName; }

} // namespace

// The order lists below index this table by field number, so a row must stay at the position of
// its index. The column names go into the SQL as they stand. A null tag key keeps the folder and
// file name out of the tags, and the file name's check id of 0 means that it has no checkbox.
const ZvTrackInfoDlg::Field ZvTrackInfoDlg::fields[fieldTableSize] = {
    {titleId, titleCheckId, u"Title", u"tagTitle", FieldKind::Text, storedString<&ZvTrack::title>},
    {artistId, artistCheckId, u"Artist", u"tagArtist", FieldKind::Text, storedString<&ZvTrack::artist>},
    {albumId, albumCheckId, u"Album", u"tagAlbum", FieldKind::Text, storedString<&ZvTrack::album>},
    {genreId, genreCheckId, u"Genre", u"tagGenre", FieldKind::Text, storedString<&ZvTrack::genre>},
    {versionId, versionCheckId, u"Version", u"tagVersion", FieldKind::Text, storedString<&ZvTrack::version>},
    {groupingId, groupingCheckId, u"Grouping", u"tagTrackGrouping", FieldKind::Text, storedString<&ZvTrack::grouping>},
    {commentsId, commentsCheckId, u"Comment", u"tagComment", FieldKind::Text, storedString<&ZvTrack::comment>},
    {bpmId, bpmCheckId, u"Bpm", u"tagBpm", FieldKind::Decimal, storedTempo},
    {playCountId, playCountCheckId, u"PlayCount", u"tagPlayCount", FieldKind::Integer, storedNumber<&ZvTrack::playCount>},
    {yearId, yearCheckId, u"Year", u"tagYear", FieldKind::Integer, storedNumber<&ZvTrack::year>},
    {ratingId, ratingCheckId, u"Rating", u"tagRating", FieldKind::Integer, storedNumber<&ZvTrack::rating>},
    {gainId, gainCheckId, u"ReplayGain", u"tagReplayGain", FieldKind::Decimal, storedNumber<&ZvTrack::replayGain>},
    {autoCueId, autoCueCheckId, u"AutoCue", u"tagAutoCue", FieldKind::Integer, storedNumber<&ZvTrack::autoCue>},
    {moodId, moodCheckId, u"Mood", u"tagMood", FieldKind::Text, storedString<&ZvTrack::mood>},
    {trackNumberId, trackNumberCheckId, u"TrackNumber", u"tagTrackNumber", FieldKind::TrackNumber,
     storedNumber<&ZvTrack::trackNumber>},
    {trackTotalId, trackTotalCheckId, u"TrackTotal", u"tagTrackTotal", FieldKind::Integer,
     storedNumber<&ZvTrack::trackTotal>},
    {isrcId, isrcCheckId, u"ISRC", u"tagISRC", FieldKind::Text, storedString<&ZvTrack::isrc>},
    {copyrightId, copyrightCheckId, u"Copyright", u"tagCopyright", FieldKind::Text, storedString<&ZvTrack::copyright>},
    {fileOwnerId, fileOwnerCheckId, u"FileOwner", u"tagFileOwner", FieldKind::Text, storedString<&ZvTrack::fileOwner>},
    {publisherId, publisherCheckId, u"Publisher", u"tagPublisher", FieldKind::Text, storedString<&ZvTrack::publisher>},
    {folderId, folderCheckId, u"PathOnly", nullptr, FieldKind::Folder, storedFolder},
    {fileNameId, 0, u"Filename", nullptr, FieldKind::FileName, storedFileName},
};

// Holds all 22 fields. The order here is the order of the assignments in the statement and of the
// setTag calls. The closing -1 is required, because the loop stops only at a negative index.
const int32_t ZvTrackInfoDlg::singleTrackOrder[] = {
    fieldGenre, fieldBpm, fieldAutoCue, fieldPlayCount, fieldYear, fieldRating, fieldGain, fieldArtist,
    fieldGrouping, fieldAlbum, fieldVersion, fieldMood, fieldTitle, fieldComments, fieldCopyright, fieldFileOwner,
    fieldPublisher, fieldFolder, fieldFileName, fieldIsrc, fieldTrackNumber, fieldTrackTotal, -1};

// Leaves out the file name, which has no checkbox and belongs to a single track. This list also
// needs its closing -1.
const int32_t ZvTrackInfoDlg::multiTrackOrder[] = {
    fieldTitle, fieldArtist, fieldGrouping, fieldAlbum, fieldComments, fieldGenre, fieldMood, fieldVersion,
    fieldCopyright, fieldFileOwner, fieldPublisher, fieldFolder, fieldBpm, fieldYear, fieldPlayCount, fieldGain,
    fieldRating, fieldAutoCue, fieldTrackNumber, fieldTrackTotal, fieldIsrc, -1};

ZvObjectPtr<ZvString> ZvTrackInfoDlg::fieldText(const Field& field)
{
    // A control without text yields an empty string, so callers can use the result without a null
    // check.
    auto value = itemText(field.id);
    return value ? value : ZvString::string();
}

ZvObjectPtr<ZvString> ZvTrackInfoDlg::storedText(const Field& field, bool singleTrack)
{
    if (!track_)
        return nullptr;
    // Null and an empty string differ here: null means there is no stored value to compare with,
    // while an empty string is compared like other text.
    ZvObjectPtr<ZvObject> stored = field.stored(track_.get());
    if (!stored)
        return nullptr;
    if (auto* string = dynamic_cast<ZvString*>(stored.get()))
        return ZvObjectPtr<ZvString>(string);
    auto* number = dynamic_cast<ZvNumber*>(stored.get());
    if (!number)
        return nullptr;
    // Numbers are compared as text, so this format sets what counts as equal. A stored 127.504
    // becomes "127.50", and a field showing "127.50" is unchanged.
    switch (field.kind) {
    case FieldKind::Decimal:
        return ZvString::stringWithFormat(u"%1.2f", double(number->floatValue()));
    case FieldKind::TrackNumber:
        // A track without a number shows an empty field, and an empty field leaves it so.
        if (singleTrack && number->intValue() < 1)
            return ZvString::string();
        return ZvString::stringWithFormat(u"%d", number->intValue());
    default:
        return ZvString::stringWithFormat(u"%d", number->intValue());
    }
}

bool ZvTrackInfoDlg::isChanged(const Field& field, bool singleTrack)
{
    // With no stored value, any text in the field is a change and an empty field is not. Otherwise
    // the two texts are compared, so clearing a stored value is also a change.
    auto shown = fieldText(field);
    auto stored = storedText(field, singleTrack);
    if (!stored)
        return shown->length() > 0;
    // Case matters for text: turning "abba" into "ABBA" is an edit and gets written.
    const bool exact = isTextKind(field.kind) || field.id == bpmId;
    if (exact)
        return !shown->isEqualToString(stored.get());
    return !shown->isEqualToStringIgnoringCase(stored.get());
}

ZvObjectPtr<Tags::ZvTags> ZvTrackInfoDlg::tagsForWriting()
{
    // Null tells the callers to update the database only. Tags are written only when the option is
    // on, a track is loaded and its path names an MP3 file.
    if (!saveToTag_ || !track_)
        return nullptr;
    auto path = track_->path();
    if (path->length() <= 1 || !isMp3Path(path.get()))
        return nullptr;
    return Tags::ZvTags::tagsWithPath(path.get());
}

ZvObjectPtr<ZvString> ZvTrackInfoDlg::modifiedTime() const
{
    // An empty clock_ tests false, and the system's local time is used instead.
    return ZvDate::descriptionWithFormat(clock_ ? clock_() : ZvTimeLocalNow(), false);
}

ZvObjectPtr<ZvString> ZvTrackInfoDlg::singleTrackStatement(Tags::ZvTags* tags)
{
    // Each assignment starts with a comma, so none has to know whether it is the first. With year
    // 1999 and rating 4 the text is ",Year=1999,Rating=4"; dropping its first character gives
    // "Update tracks set Year=1999,Rating=4,Modified='...'".
    auto assignments = ZvMutableString::stringWithCapacity(2048);
    for (const int32_t* index = singleTrackOrder; *index >= 0; ++index) {
        const Field& field = fields[*index];
        if (!isChanged(field, true))
            continue;
        auto shown = fieldText(field);
        // Holds the same value the column gets, as an object, so that tag and database agree in
        // single-track mode.
        ZvObjectPtr<ZvObject> tagValue;
        switch (field.kind) {
        case FieldKind::Text:
        case FieldKind::Folder:
        case FieldKind::FileName: {
            auto value = trimmed(shown.get());
            assignments->appendFormat(u",%S=%S", field.column, value->quotedSQLString().get());
            tagValue = ZvObjectPtr<ZvObject>(value.get());
            break;
        }
        case FieldKind::Decimal:
            assignments->appendFormat(u",%S=%1.2f", field.column, double(shown->floatValue()));
            tagValue = ZvNumber::numberWithFloat(shown->floatValue(), 2);
            break;
        case FieldKind::Integer:
        case FieldKind::TrackNumber:
            // A cleared number is 0 (a track number of 0 is "none").
            assignments->appendFormat(u",%S=%d", field.column, shown->intValue());
            tagValue = ZvNumber::numberWithInt(shown->intValue());
            break;
        }
        // Setting tags is a side effect of building the statement. Calling without a tag object
        // gives the statement alone and leaves the file untouched.
        if (tags && field.tagKey)
            tags->setTag(tagValue.get(), text(field.tagKey).get());
    }
    // Even one assignment is longer than two characters, so this means that no field changed.
    // Returning null keeps Modified as it was.
    if (assignments->length() <= 2)
        return nullptr;
    return ZvString::stringWithFormat(u"Update %S set %S,%S='%S'", u"tracks",
                                      assignments->substringFromIndex(1).get(), u"Modified", modifiedTime().get());
}

void ZvTrackInfoDlg::applyEdits()
{
    static_assert(fieldTableSize == fieldCount, "one row per field index");
    if (!track_)
        return;
    // The tag object is made before the update, so it refers to the file at the path stored so
    // far, even when the folder or file name is being edited.
    auto tags = tagsForWriting();
    auto statement = singleTrackStatement(tags.get());
    if (!statement)
        return;
    libraryChanged_ = true;
    track_->updateColumns(statement.get(), true);
}

void ZvTrackInfoDlg::applyToSelectedTracks()
{
    for (uint32_t at = 0; at < trackIds_->count(); ++at) {
        ZvObject* id = trackIds_->objectAtIndex(at);
        // storedText and tagsForWriting read track_, so it has to point to the current track
        // before the fields are compared. Ids that find no track are skipped, and the remaining
        // ones are still handled.
        track_ = id ? trackForId(id->description().get()) : nullptr;
        if (!track_)
            continue;
        auto tags = tagsForWriting();
        for (const int32_t* index = multiTrackOrder; *index >= 0; ++index) {
            const Field& field = fields[*index];
            // The comparison is made for each track. With the year checked and set to 1999, tracks
            // from 1999, 2001 and 1999 get one update, for the second; the others keep their
            // Modified time. A checked but empty field clears a stored text and sets a stored
            // non-zero number to 0.
            if (!isItemChecked(field.checkId) || !isChanged(field, false))
                continue;
            auto shown = fieldText(field);
            ZvObjectPtr<ZvString> statement;
            ZvObjectPtr<ZvObject> tagValue;
            switch (field.kind) {
            case FieldKind::Text:
            case FieldKind::Folder:
            case FieldKind::FileName:
                statement = ZvString::stringWithFormat(u"Update %S set %S=%S,%S='%S'", u"tracks", field.column,
                                                       trimmed(shown.get())->quotedSQLString().get(), u"Modified",
                                                       modifiedTime().get());
                // Each file's tag takes the text as typed.
                tagValue = ZvObjectPtr<ZvObject>(shown.get());
                break;
            case FieldKind::Decimal:
                statement = ZvString::stringWithFormat(u"Update %S set %S=%1.2f,%S='%S'", u"tracks", field.column,
                                                       double(shown->floatValue()), u"Modified", modifiedTime().get());
                tagValue = ZvNumber::numberWithFloat(shown->floatValue(), 2);
                break;
            case FieldKind::Integer:
            case FieldKind::TrackNumber:
                statement = ZvString::stringWithFormat(u"Update %S set %S=%d,%S='%S'", u"tracks", field.column,
                                                       shown->intValue(), u"Modified", modifiedTime().get());
                tagValue = ZvNumber::numberWithInt(shown->intValue());
                break;
            }
            if (tags && field.tagKey)
                tags->setTag(tagValue.get(), text(field.tagKey).get());
            // Every changed field is a statement of its own with its own Modified time, unlike the
            // single combined statement of applyEdits.
            track_->updateColumns(statement.get(), false);
        }
    }
}

void ZvTrackInfoDlg::onOK()
{
    // An empty dialog (its one id found no track) has nothing to write.
    if (singleMode())
        applyEdits();
    else if (trackIds_ && trackIds_->count() > 1)
        applyToSelectedTracks();
    // Set on every OK, even when no field differed, so the opener refreshes its lists either way.
    // Both this and the result are set before the dialog ends.
    libraryChanged_ = true;
    result_ = 1;
    endDialog(Gui::ZvDialogIdOk);
}
