// The track information dialog's data, set-up, display, tag reading and stepping.
#include "app/library/ZvTrackInfoDlg.h"

#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvControllerLibraryView.h"
#include "app/library/ZvTrackInfoFields.h"
#include "audio/dsp/ZvBpmDetector.h"
#include "audio/tags/ZvTags.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "gui/ZvAlert.h"
#include "gui/ZvDialogControls.h"
#include "library/ZvPlaylist.h"
#include "library/ZvTrack.h"

#include <array>

using namespace Zelvora;
using namespace Zelvora::Gui;
using Zelvora::Recordcase::ZvTrack;

namespace {

using Dlg = ZvTrackInfoDlg;
using Kind = ZvDialogItemKind;

// A field with its checkbox to its left and its label above or beside it.
constexpr ZvDialogItem items[] = {
    // Left column: the text fields.
    {Kind::CheckBox, Dlg::titleCheckId, u"", 7, 8, 10, 10},
    {Kind::Static, -1, u"Title", 19, 9, 44, 8},
    {Kind::Edit, Dlg::titleId, u"", 64, 7, 116, 12},
    {Kind::CheckBox, Dlg::artistCheckId, u"", 7, 24, 10, 10},
    {Kind::Static, -1, u"Artist", 19, 25, 44, 8},
    {Kind::Edit, Dlg::artistId, u"", 64, 23, 116, 12},
    {Kind::CheckBox, Dlg::albumCheckId, u"", 7, 40, 10, 10},
    {Kind::Static, -1, u"Album", 19, 41, 44, 8},
    {Kind::Edit, Dlg::albumId, u"", 64, 39, 116, 12},
    {Kind::CheckBox, Dlg::genreCheckId, u"", 7, 56, 10, 10},
    {Kind::Static, -1, u"Genre", 19, 57, 44, 8},
    {Kind::ComboBox, Dlg::genreId, u"", 64, 55, 116, 13},
    {Kind::CheckBox, Dlg::versionCheckId, u"", 7, 72, 10, 10},
    {Kind::Static, -1, u"Version", 19, 73, 44, 8},
    {Kind::Edit, Dlg::versionId, u"", 64, 71, 116, 12},
    {Kind::CheckBox, Dlg::groupingCheckId, u"", 7, 88, 10, 10},
    {Kind::Static, -1, u"Grouping", 19, 89, 44, 8},
    {Kind::Edit, Dlg::groupingId, u"", 64, 87, 116, 12},
    {Kind::CheckBox, Dlg::commentsCheckId, u"", 7, 104, 10, 10},
    {Kind::Static, -1, u"Comments", 19, 105, 44, 8},
    {Kind::Edit, Dlg::commentsId, u"", 64, 103, 116, 42},
    // Right column: tempo with its rescans, then a grid of short fields.
    {Kind::CheckBox, Dlg::bpmCheckId, u"", 180, 8, 10, 10},
    {Kind::Static, -1, u"BPM", 191, 9, 22, 8},
    {Kind::ComboBox, Dlg::bpmId, u"", 214, 7, 46, 13},
    {Kind::Button, Dlg::rescanBpmId, u"ReScan BPM", 263, 6, 50, 14},
    {Kind::Button, Dlg::rescanGridId, u"ReScan grid", 315, 6, 50, 14},
    {Kind::CheckBox, Dlg::playCountCheckId, u"", 180, 34, 10, 10},
    {Kind::Static, -1, u"Playcount", 191, 25, 62, 8},
    {Kind::Edit, Dlg::playCountId, u"", 191, 33, 49, 12},
    {Kind::CheckBox, Dlg::yearCheckId, u"", 242, 34, 10, 10},
    {Kind::Static, -1, u"Year", 253, 25, 68, 8},
    {Kind::Edit, Dlg::yearId, u"", 253, 33, 49, 12},
    {Kind::CheckBox, Dlg::ratingCheckId, u"", 310, 34, 10, 10},
    {Kind::Static, -1, u"Rating", 321, 25, 44, 8},
    {Kind::Edit, Dlg::ratingId, u"", 321, 33, 44, 12},
    {Kind::CheckBox, Dlg::gainCheckId, u"", 180, 60, 10, 10},
    {Kind::Static, -1, u"Gain adj", 191, 51, 62, 8},
    {Kind::Edit, Dlg::gainId, u"", 191, 59, 49, 12},
    {Kind::CheckBox, Dlg::autoCueCheckId, u"", 242, 60, 10, 10},
    {Kind::Static, -1, u"Auto cue(mSec)", 253, 51, 68, 8},
    {Kind::Edit, Dlg::autoCueId, u"", 253, 59, 49, 12},
    {Kind::CheckBox, Dlg::moodCheckId, u"", 310, 60, 10, 10},
    {Kind::Static, -1, u"Mood", 321, 51, 44, 8},
    {Kind::Edit, Dlg::moodId, u"", 321, 59, 44, 12},
    {Kind::CheckBox, Dlg::trackNumberCheckId, u"", 180, 86, 10, 10},
    {Kind::Static, -1, u"Track No", 191, 77, 62, 8},
    {Kind::Edit, Dlg::trackNumberId, u"", 191, 85, 49, 12},
    {Kind::CheckBox, Dlg::trackTotalCheckId, u"", 242, 86, 10, 10},
    {Kind::Static, -1, u"Track total", 253, 77, 68, 8},
    {Kind::Edit, Dlg::trackTotalId, u"", 253, 85, 49, 12},
    {Kind::CheckBox, Dlg::isrcCheckId, u"", 310, 86, 10, 10},
    {Kind::Static, -1, u"ISRC#", 321, 77, 44, 8},
    {Kind::Edit, Dlg::isrcId, u"", 321, 85, 44, 12},
    {Kind::CheckBox, Dlg::copyrightCheckId, u"", 180, 106, 10, 10},
    {Kind::Static, -1, u"Copyright", 191, 107, 76, 8},
    {Kind::Edit, Dlg::copyrightId, u"", 269, 105, 96, 12},
    {Kind::CheckBox, Dlg::fileOwnerCheckId, u"", 180, 122, 10, 10},
    {Kind::Static, -1, u"Fileowner", 191, 123, 76, 8},
    {Kind::Edit, Dlg::fileOwnerId, u"", 269, 121, 96, 12},
    {Kind::CheckBox, Dlg::publisherCheckId, u"", 180, 138, 10, 10},
    {Kind::Static, -1, u"Publisher / Label", 191, 139, 76, 8},
    {Kind::Edit, Dlg::publisherId, u"", 269, 137, 96, 12},
    // The location row.
    {Kind::CheckBox, Dlg::folderCheckId, u"", 7, 160, 10, 10},
    {Kind::Static, Dlg::pathLabelId, u"Path:", 19, 161, 24, 8},
    {Kind::Edit, Dlg::folderId, u"", 45, 159, 320, 12},
    {Kind::Edit, Dlg::fileNameId, u"", 45, 175, 320, 12},
    // The format group.
    {Kind::Static, Dlg::formatGroupId, u"Format and file location", 7, 195, 358, 8},
    {Kind::Static, Dlg::encodingLabelId, u"Encoding:", 7, 207, 52, 8},
    {Kind::Static, Dlg::encodingId, u"", 61, 207, 62, 8},
    {Kind::Static, Dlg::bitRateLabelId, u"Bitrate:", 127, 207, 52, 8},
    {Kind::Static, Dlg::bitRateId, u"", 181, 207, 62, 8},
    {Kind::Static, Dlg::sizeLabelId, u"Size:", 247, 207, 52, 8},
    {Kind::Static, Dlg::sizeId, u"", 301, 207, 64, 8},
    {Kind::Static, Dlg::channelsLabelId, u"Channels:", 7, 219, 52, 8},
    {Kind::Static, Dlg::channelsId, u"", 61, 219, 62, 8},
    {Kind::Static, Dlg::sampleRateLabelId, u"Samplerate:", 127, 219, 52, 8},
    {Kind::Static, Dlg::sampleRateId, u"", 181, 219, 62, 8},
    {Kind::Static, Dlg::lengthLabelId, u"Track length:", 247, 219, 52, 8},
    {Kind::Static, Dlg::lengthId, u"", 301, 219, 64, 8},
    // The buttons.
    {Kind::Button, Dlg::readTagId, u"Read tag", 7, 268, 50, 14},
    {Kind::Button, Dlg::previousId, u"Previous", 61, 268, 50, 14},
    {Kind::Button, Dlg::nextId, u"Next", 115, 268, 50, 14},
    {Kind::DefaultButton, ZvDialogIdOk, u"OK", 255, 268, 52, 14},
    {Kind::Button, ZvDialogIdCancel, u"Cancel", 313, 268, 52, 14},
};
// This title stands for several tracks; showTrack replaces it with the file's name when a single
// track is shown.
constexpr ZvDialogTemplate editorTemplate{Dlg::resourceId, u"Info: multiple tracks", 371, 290, items,
                                          int32_t(sizeof items / sizeof items[0])};

constexpr std::array<int32_t, 5> singleTrackButtons{Dlg::previousId, Dlg::nextId, Dlg::rescanGridId, Dlg::rescanBpmId,
                                                    Dlg::readTagId};
// All of these are hidden at start. In single mode the heading and formatLabels come back for
// good, while showTrack shows each value item only when there is a value for it. A new format
// value therefore needs its ids here, and its label in formatLabels too.
constexpr std::array<int32_t, 13> formatItems{Dlg::formatGroupId, Dlg::encodingLabelId, Dlg::encodingId,
                                              Dlg::bitRateLabelId, Dlg::bitRateId, Dlg::sizeLabelId, Dlg::sizeId,
                                              Dlg::channelsLabelId, Dlg::channelsId, Dlg::sampleRateLabelId,
                                              Dlg::sampleRateId, Dlg::lengthLabelId, Dlg::lengthId};
constexpr std::array<int32_t, 6> formatLabels{Dlg::encodingLabelId, Dlg::sizeLabelId, Dlg::lengthLabelId,
                                              Dlg::bitRateLabelId, Dlg::sampleRateLabelId, Dlg::channelsLabelId};
// These edits accept digits only. Gain and auto cue are not in the list, so they take other
// characters as well.
constexpr std::array<int32_t, 5> digitFields{Dlg::playCountId, Dlg::yearId, Dlg::ratingId, Dlg::trackNumberId,
                                             Dlg::trackTotalId};

// The ID3v1 genres 0 to 147 as this program has always spelt them.
constexpr std::array<const char*, ZvTrackInfoDlg::genreCount> genres{
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult",
    "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock ", "Merengue", "Salsa", "Trash Metal", "Anime", "JPop",
    "Synthpop"};

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

} // namespace

ZvTrackInfoDlg::ZvTrackInfoDlg() : ZvDialog(editorTemplate), clock_(ZvTimeLocalNow)
{
    // The library's scanner may be analysing at the same moment with a ScanData of its own. The
    // temporary files are named after this member, so with a shared name the two would work on the
    // same files.
    analysis_.temporaryName = analysisName;
}

ZvTrackInfoDlg::~ZvTrackInfoDlg() = default;

// Runs the dialog to its end and answers whether the library changed, not which button closed it:
// step applies the edits of a track before moving on, so a change can precede Cancel. With no
// library or no ids the dialog is not opened and the answer is false.
bool ZvTrackInfoDlg::showTrackInfo(ZvControllerLibrary* library, ZvTrackInfoOpener* opener, const ZvArray* trackIds,
                                   Navigation navigation, QWidget* owner)
{
    if (!library || !trackIds || trackIds->count() == 0)
        return false;
    ZvTrackInfoDlg dialog;
    dialog.setLibrary(library);
    dialog.setOpener(opener);
    dialog.setTrackIds(trackIds);
    dialog.setNavigation(navigation);
    dialog.doModal(owner);
    return dialog.libraryChanged();
}

void ZvTrackInfoDlg::setLibrary(ZvControllerLibrary* library) { library_ = library; }

void ZvTrackInfoDlg::setTrackIds(const ZvArray* ids) { trackIds_ = ZvObjectPtr<ZvArray>(const_cast<ZvArray*>(ids)); }

// True for exactly one id. Stepping replaces track_ but leaves trackIds_ alone, so a dialog opened
// for one track stays in single mode.
bool ZvTrackInfoDlg::singleMode() const { return trackIds_ && trackIds_->count() == 1; }

// Prepares the controls, loads the preference and the genres, then finds the track. playlist_ has
// to be fetched before trackForId is called, which looks ids up in it. With one id and no track
// for it the answer is false; with several ids the fields stay empty and their checkboxes visible.
bool ZvTrackInfoDlg::onInitDialog()
{
    result_ = 2;
    saveToTag_ = false;
    libraryChanged_ = false;

    // What the resource keeps hidden until a single track shows.
    for (int32_t id : singleTrackButtons)
        showItem(id, false);
    for (int32_t id : formatItems)
        showItem(id, false);
    showItem(fileNameId, false);
    // Both boxes accept typed text as well as a listed entry: a genre outside the list, or a tempo
    // that is no candidate.
    makeComboEditable(*this, genreId);
    makeComboEditable(*this, bpmId);
    makeEditMultiLine(*this, commentsId);
    for (int32_t id : digitFields)
        setEditDigitsOnly(*this, id);

    // saveToTag_ stays false when the domain is absent or holds no number under the key.
    auto preferences = ZvPreferences::preferencesForDomain(text(ZvControllerLibrary::preferencesDomain).get());
    if (preferences) {
        ZvObjectPtr<ZvObject> value = preferences->objectForKey(text(u"SaveToTag").get());
        if (auto* number = dynamic_cast<ZvNumber*>(value.get()))
            saveToTag_ = number->boolValue();
    }
    // The entries go in through a sorting helper, so a position in the box is not to be taken for
    // the ID3 genre number; the text identifies the genre here.
    for (const char* genre : genres)
        addSortedString(*this, genreId, ZvString::stringWithUTF8String(genre).get());
    setItemText(genreId, ZvString::string().get());

    if (library_) {
        ZvObjectPtr<ZvObject> value;
        library_->getProperty(value, LibraryProperty_SelectedPlaylist, 0, 0);
        // A reply that is no playlist leaves playlist_ null. trackForId then finds nothing, and
        // set-up for a single track answers false.
        playlist_ = ZvObjectPtr<Recordcase::ZvPlaylist>(dynamic_cast<Recordcase::ZvPlaylist*>(value.get()));
    }

    if (singleMode()) {
        // The id is taken by its description, so a number and a text holding one both work:
        // trackForId turns the text into an integer again.
        auto* id = trackIds_->objectAtIndex(0);
        track_ = id ? trackForId(id->description().get()) : nullptr;
        if (!track_)
            return false;
        for (int32_t shown : singleTrackButtons)
            showItem(shown, true);
        showItem(formatGroupId, true);
        showItem(fileNameId, true);
        for (int32_t label : formatLabels)
            showItem(label, true);
        // Choosing fields by checkbox belongs to the mode for several tracks, so single mode hides
        // the boxes; checkId 0 marks a field that has none.
        for (const Field& field : fields)
            if (field.checkId != 0)
                showItem(field.checkId, false);
    }
    showTrack();
    centerWindow();
    return true;
}

// What an id means depends on navigation_: the key of an entry in the static list or in the wait
// list, or otherwise the track's own key. The last also holds for WaitListSteps, whose ids are
// track keys although stepping follows the wait list.
ZvObjectPtr<ZvTrack> ZvTrackInfoDlg::trackForId(const ZvString* id)
{
    if (!playlist_ || !id)
        return nullptr;
    const int32_t value = id->intValue();
    ZvObjectPtr<ZvTrack> track;
    switch (navigation_) {
    case Navigation::StaticList:
        track = playlist_->trackAtEntryKey(value);
        break;
    case Navigation::WaitList:
        track = playlist_->waitListTrackAtEntryKey(value);
        break;
    default:
        track = playlist_->trackWithKey(value);
        break;
    }
    // A key the library does not hold reads no row.
    if (track && (!track->key() || track->key()->intValue() == 0))
        track = nullptr;
    return track;
}

// Fills the controls from track_, at set-up and again after a step. A value the track lacks must
// be cleared or hidden, since the control may still hold the previous track's text. With several
// tracks it returns at once and leaves the fields alone.
void ZvTrackInfoDlg::showTrack()
{
    if (!singleMode() || !track_)
        return;
    auto path = track_->path();
    setWindowText(ZvString::stringWithFormat(u"Info: %S", path->lastPathComponent().get()).get());
    // An empty path, or one of a single character, counts as none, and both location fields are
    // emptied.
    const bool hasPath = path->length() > 1;
    setItemText(folderId, hasPath ? path->stringByDeletingLastPathComponent().get() : ZvString::string().get());
    setItemText(fileNameId, hasPath ? path->lastPathComponentBySet().get() : ZvString::string().get());

    // A missing value hides its item rather than leaving it blank. Showing it again matters as
    // much: the next track stepped to may have the value.
    auto showValue = [this](int32_t id, ZvObjectPtr<ZvString> value) {
        showItem(id, bool(value));
        if (value)
            setItemText(id, value.get());
    };
    auto numberText = [](ZvObjectPtr<ZvNumber> number) { return number ? number->stringValue() : nullptr; };
    showValue(sampleRateId, numberText(track_->sampleRate()));
    showValue(encodingId, track_->kind());
    auto bitRate = track_->bitRate();
    showValue(bitRateId, bitRate ? ZvString::stringWithFormat(u"%d Kbit", bitRate->intValue()) : nullptr);
    // The size is read from the disk at this moment, unlike the other format values, which come
    // from track_. A file of 5242880 bytes shows as 5.00 MB; one without attributes shows "(File
    // missing)".
    auto attributes = ZvFileManager::defaultManager()->attributesOfItemAtPath(path.get());
    showValue(sizeId, attributes ? ZvString::stringWithFormat(u"%1.2f MB", double(attributes->fileSize()) / 1048576.0)
                                 : text(u"(File missing)"));
    showValue(channelsId, numberText(track_->channels()));
    showValue(lengthId, track_->playLength());

    for (const Field& field : fields) {
        // Folder and file name were set from the path above, and the tempo needs its candidate
        // list below.
        if (field.id == bpmId || field.kind == FieldKind::Folder || field.kind == FieldKind::FileName)
            continue;
        auto stored = storedText(field, true);
        setItemText(field.id, stored ? stored.get() : ZvString::string().get());
    }

    // The tempo and the candidates a DJ may mean instead: halves, doubles and the steps between.
    resetContent(bpmId);
    auto tempo = storedText(fields[fieldBpm], true);
    if (tempo) {
        const float stored = tempo->floatValue();
        for (int32_t k = -10; k <= 10; ++k) {
            // The candidate is rounded to the two decimals shown and then read back, so the limits
            // apply to what the user sees: 69.996 is listed as 70.00 and tested as 70. Both limits
            // are inclusive.
            auto candidate = ZvString::stringWithFormat(u"%1.2f", double(Dsp::scaleTempo(stored, k)));
            const float value = candidate->floatValue();
            if (value >= slowestCandidate && value <= fastestCandidate)
                addString(bpmId, candidate.get());
        }
    }
    // Set last, after the list is rebuilt. The stored tempo shows here even when the limits kept
    // it out of the list.
    setItemText(bpmId, tempo ? tempo.get() : ZvString::string().get());
}

// Copies the file's tags into the edits only; nothing is written to the track here, so the user
// can still change or discard what was read.
void ZvTrackInfoDlg::onReadTag()
{
    if (!track_)
        return;
    auto tags = Tags::ZvTags::tagsWithPath(track_->path().get());
    if (!tags) {
        ZvRunAlert(text(u"Error").get(), text(u"Failed to read tag!").get(), true, false);
        return;
    }
    for (int32_t index : readTagOrder) {
        const Field& field = fields[index];
        auto value = tags->tagForKey(text(field.tagKey).get());
        // A tag the file lacks leaves its field as it was, typed text included; a tag that is
        // there replaces the text.
        if (value)
            setItemText(field.id, value->description().get());
    }
}

void ZvTrackInfoDlg::onPrevious() { step(true); }

void ZvTrackInfoDlg::onNext() { step(false); }

// Moves by way of the opener's list: the list's focus is moved first and then asked for its track,
// so the dialog follows the list's order and keeps no position of its own.
void ZvTrackInfoDlg::step(bool up)
{
    // Must come first, while track_ and the controls still belong together; after the switch the
    // typed text would no longer match track_. It also runs when there is no list to step in.
    applyEdits();
    if (!opener_ || !playlist_)
        return;
    const bool waitList = navigation_ == Navigation::WaitList || navigation_ == Navigation::WaitListSteps;
    opener_->stepListFocus(waitList, up);
    auto key = focusedKey(false);
    if (!key)
        return;
    // focusedKey answers with track keys for each kind of list, so trackWithKey fits even for
    // StaticList, where trackForId looks its ids up by entry key.
    auto next = playlist_->trackWithKey(key->intValue());
    // A key the playlist cannot resolve keeps the old track_; showTrack then fills in its stored
    // values again.
    if (next && next->key() && next->key()->intValue() != 0)
        track_ = next;
    showTrack();
}

ZvObjectPtr<ZvString> ZvTrackInfoDlg::focusedKey(bool forRescan)
{
    // Without an opener or its view there is no focus to ask for; the null makes step stay on the
    // present track.
    ZvControllerLibraryView* view = opener_ ? opener_->libraryView() : nullptr;
    if (!view)
        return nullptr;
    // A rescan reloads from the list the ids came from; stepping also follows the wait list
    // when the track keys came from the smart view over it.
    const bool waitList = navigation_ == Navigation::WaitList || (!forRescan && navigation_ == Navigation::WaitListSteps);
    if (waitList)
        return view->focusedWaitListTrackKey();
    if (navigation_ == Navigation::StaticList)
        return view->focusedStaticListTrackKey();
    // Reached by the modes that work with track keys, and by WaitListSteps when a rescan asks.
    return view->focusedTrackKey();
}

// Handles every button of the layout itself; ids not listed are dropped and do not reach the base
// class. While busy_ is set even OK and Cancel do nothing, so neither can close the dialog under a
// running rescan.
void ZvTrackInfoDlg::onCommand(int32_t id)
{
    // A rescan takes the thread's messages while it runs: nothing may start meanwhile.
    if (busy_)
        return;
    switch (id) {
    case ZvDialogIdOk: onOK(); break;
    case previousId: onPrevious(); break;
    case nextId: onNext(); break;
    case rescanBpmId: onReScanBpm(); break;
    case rescanGridId: onReScanGrid(); break;
    case readTagId: onReadTag(); break;
    // Closes without applyEdits: text typed for the track on show is dropped, but what earlier
    // steps applied is not taken back.
    case ZvDialogIdCancel: endDialog(ZvDialogIdCancel); break;
    default: break;
    }
}
