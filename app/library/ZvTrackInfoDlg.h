// ZvTrackInfoDlg: the track information dialog. It shows and edits what the library stores
// about one track (single-track mode: the stored values, the file's format and location, and
// the buttons "Read tag", "Previous", "Next", "ReScan BPM" and "ReScan grid") or about several
// (multi-track mode: empty fields, each with a checkbox choosing whether it is written to every
// selected track). Edits go to the tracks table and, with "SaveToTag" on, into MP3 files' tags.
// Modal; GUI thread.
//
//     bool changed = ZvTrackInfoDlg::showTrackInfo(library, opener, ids, navigation, mainWindow);
//     if (changed) ...refresh the lists
#pragma once

#include "app/library/ZvScanData.h"
#include "foundation/ZvObjectPtr.h"
#include "gui/ZvDialog.h"

#include <cstdint>
#include <functional>

namespace Zelvora {
class ZvArray;
class ZvString;
namespace Recordcase {
class ZvPlaylist;
class ZvTrack;
} // namespace Recordcase
namespace Tags {
class ZvTags;
}
} // namespace Zelvora

class ZvControllerLibrary;
class ZvControllerLibraryView;

// What the dialog needs of the library browser that opens it: stepping the focus of its track
// list or wait list, and the library panel's view (the focused track keys).
class ZvTrackInfoOpener
{
public:
    // Moves the focus of the wait list (else the track list) one row up or down, as the arrow
    // key does there; at either end it stays.
    virtual void stepListFocus(bool waitList, bool up) = 0;
    virtual ZvControllerLibraryView* libraryView() = 0;
    virtual ~ZvTrackInfoOpener() = default;
};

class ZvTrackInfoDlg : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 208;

    // What the ids are, and where "Previous" and "Next" move.
    enum class Navigation
    {
        TrackList,       // track keys, stepping in the track list
        WaitListSteps,   // track keys, stepping in the wait list
        WaitList,        // wait-list entry ids
        StaticList,      // entry ids of the static list the track list shows
    };

    // ---- Control ids
    enum : int32_t {
        titleId = 1220, titleCheckId = 1221,
        artistId = 1223, artistCheckId = 1222,
        albumId = 1225, albumCheckId = 1224,
        genreId = 1230, genreCheckId = 1228,
        versionId = 1229, versionCheckId = 1232,
        groupingId = 1249, groupingCheckId = 1276,
        commentsId = 1227, commentsCheckId = 1226,
        bpmId = 1252, bpmCheckId = 1231,
        playCountId = 1244, playCountCheckId = 1243,
        yearId = 1234, yearCheckId = 1233,
        ratingId = 1248, ratingCheckId = 1247,
        gainId = 1246, gainCheckId = 1245,
        autoCueId = 1251, autoCueCheckId = 1250,
        moodId = 1236, moodCheckId = 1235,
        trackNumberId = 1274, trackNumberCheckId = 1275,
        trackTotalId = 1270, trackTotalCheckId = 1271,
        isrcId = 1272, isrcCheckId = 1273,
        copyrightId = 1238, copyrightCheckId = 1237,
        fileOwnerId = 1240, fileOwnerCheckId = 1239,
        publisherId = 1242, publisherCheckId = 1241,
        pathLabelId = 1253, folderId = 1277, folderCheckId = 1278,
        fileNameId = 1279,
        formatGroupId = 1254,
        encodingLabelId = 1259, encodingId = 1260,
        bitRateLabelId = 1257, bitRateId = 1258,
        sizeLabelId = 1263, sizeId = 1264,
        channelsLabelId = 1261, channelsId = 1262,
        sampleRateLabelId = 1265, sampleRateId = 1266,
        lengthLabelId = 1267, lengthId = 1268,
        readTagId = 1206, previousId = 1256, nextId = 1204, rescanBpmId = 1205, rescanGridId = 1269,
    };
    static constexpr int32_t checkboxCount = 21;
    static constexpr int32_t genreCount = 148;
    // Tempo candidates lie in this range, both ends included.
    static constexpr float slowestCandidate = 60.0f;
    static constexpr float fastestCandidate = 180.0f;
    // Seconds between progress updates of a rescan.
    static constexpr double progressInterval = 0.5;

    // Runs the dialog over the ids (track keys or entry ids, as `navigation` says) for the
    // library; answers whether the library was written, so the opener refreshes its lists. An
    // empty selection opens nothing (the opener reports "No tracks selected !" itself).
    static bool showTrackInfo(ZvControllerLibrary* library, ZvTrackInfoOpener* opener,
                              const Zelvora::ZvArray* trackIds, Navigation navigation, QWidget* owner);

    ZvTrackInfoDlg();
    ~ZvTrackInfoDlg() override;

    // ---- Inputs (before the window is made)
    void setLibrary(ZvControllerLibrary* library);
    void setOpener(ZvTrackInfoOpener* opener) noexcept { opener_ = opener; }
    void setTrackIds(const Zelvora::ZvArray* ids);
    void setNavigation(Navigation navigation) noexcept { navigation_ = navigation; }
    // The local time (a julian day) that edits stamp into Modified; the clock by default.
    void setLocalClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // The private temporary name of the rescans' analysis files.
    static constexpr const char16_t* analysisName = u"zvktmpinfo";

    // ---- State
    bool libraryChanged() const noexcept { return libraryChanged_; }
    int32_t result() const noexcept { return result_; }
    Zelvora::Recordcase::ZvTrack* track() const noexcept { return track_.get(); }
    bool isBusy() const noexcept { return busy_; }
    bool saveToTag() const noexcept { return saveToTag_; }

    // ---- Operations (the buttons run these)
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> trackForId(const Zelvora::ZvString* id);
    void showTrack();
    void onReadTag();
    void onPrevious();
    void onNext();
    void onReScanBpm();
    void onReScanGrid();
    void onOK();
    // Writes the shown track's changed fields in one statement (single-track mode).
    void applyEdits();
    // The statement applyEdits would run now (without its WHERE part), or null when no field
    // changed. Sets the tags of `tags` when given.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> singleTrackStatement(Zelvora::Tags::ZvTags* tags = nullptr);

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;

private:
    struct Field;
    static constexpr int32_t fieldTableSize = 22;
    static const Field fields[fieldTableSize];
    static const int32_t singleTrackOrder[];
    static const int32_t multiTrackOrder[];

    // The text of a field's control, and of the stored value (null when there is none).
    Zelvora::ZvObjectPtr<Zelvora::ZvString> fieldText(const Field& field);
    Zelvora::ZvObjectPtr<Zelvora::ZvString> storedText(const Field& field, bool singleTrack);
    bool isChanged(const Field& field, bool singleTrack);
    // The tag object of the current track when its tags are to be written, else null.
    Zelvora::ZvObjectPtr<Zelvora::Tags::ZvTags> tagsForWriting();
    Zelvora::ZvObjectPtr<Zelvora::ZvString> modifiedTime() const;
    void applyToSelectedTracks();
    void step(bool up);
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedKey(bool forRescan);
    void rescan(bool forTempo, bool forGrid);
    void setBusy(bool busy);
    bool singleMode() const;

    Zelvora::ZvObjectPtr<Zelvora::ZvArray> trackIds_;
    ZvControllerLibrary* library_ = nullptr;
    ZvTrackInfoOpener* opener_ = nullptr;
    Navigation navigation_ = Navigation::TrackList;
    int32_t result_ = 0;
    bool libraryChanged_ = false;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvPlaylist> playlist_;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvTrack> track_;
    ScanData analysis_;
    bool saveToTag_ = false;
    bool busy_ = false;
    std::function<double()> clock_;
};
