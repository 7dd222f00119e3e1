// The track information dialog's rescans: the tempo, or the beat grid for the tempo the field
// shows, analysed again on the GUI thread behind a progress dialog that can stop it.
#include "app/library/ZvTrackInfoDlg.h"

#include "app/library/ZvDialogProgress.h"
#include "app/library/ZvTrackInfoFields.h"
#include "audio/dsp/ZvGainDetector.h"
#include "audio/tags/ZvTags.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvPlaylist.h"
#include "library/ZvScanResult.h"
#include "library/ZvTrack.h"

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

} // namespace

// The two flags are opposites in both callers, so rescan can choose its branch by forTempo alone.
void ZvTrackInfoDlg::onReScanBpm() { rescan(true, false); }

void ZvTrackInfoDlg::onReScanGrid() { rescan(false, true); }

void ZvTrackInfoDlg::setBusy(bool busy)
{
    // rescan tests this flag itself, so a second rescan is refused even when the call does not
    // come from a button.
    busy_ = busy;
    // The buttons look as they act: nothing starts while a rescan runs.
    for (int32_t id : {int32_t(Gui::ZvDialogIdOk), int32_t(Gui::ZvDialogIdCancel), int32_t(previousId), int32_t(nextId),
                       int32_t(rescanBpmId), int32_t(rescanGridId), int32_t(readTagId)})
        enableItem(id, !busy);
}

// Runs one scan from start to stored result. With no track, no playlist or a rescan already under
// way it returns before anything changes.
void ZvTrackInfoDlg::rescan(bool forTempo, bool forGrid)
{
    if (!track_ || !playlist_ || busy_)
        return;
    auto path = track_->path();
    if (path->length() <= 1)
        return;
    float tempo = 0.0f;
    // The tempo is read once, before the scan, and kept in a local. A zero leaves here, before
    // prepare() and setBusy(true), so there is nothing to undo.
    if (forGrid) {
        // The tempo the field shows: a chosen candidate, or what was typed.
        tempo = ZvNumber::numberWithFloat(fieldText(fields[fieldBpm])->floatValue(), 2)->floatValue();
        if (tempo == 0.0f)
            return;
    }
    if (!analysis_.prepare(path.get(), forGrid, forTempo, false, false)) {
        analysis_.releaseAnalysis();
        return;
    }

    // Set only once prepare() has succeeded, so the returns above need not enable the buttons
    // again. Both a finished and a stopped scan reach setBusy(false) below.
    setBusy(true);
    ZvDialogProgress progress;
    progress.setTitle(text(forTempo ? u"Scanning track for bpm" : u"Scanning track for beat grid").get());
    progress.create(window());
    progress.centerWindow();
    progress.showWindow(true);

    bool goOn = true;
    double lastUpdate = 0.0;
    while (analysis_.analyseStep()) {
        if (analysis_.done)
            break;
        // The dialog is told at most once per progressInterval, and its answer is what can clear
        // goOn, so a stop takes effect at the next report. The clock is read again afterwards,
        // which keeps the time spent in the dialog out of the interval.
        if (ZvTimeNow() - lastUpdate > progressInterval) {
            goOn = progress.trackAdded(path.get());
            lastUpdate = ZvTimeNow();
            if (!goOn)
                break;
        }
    }
    // A stopped scan stores no result, writes no tag and leaves track_ as it was. Running out of
    // steps and done both count as finished.
    if (goOn) {
        if (analysis_.failed)
            analysis_.gainDetector = nullptr;
        const int32_t key = track_->key() ? track_->key()->intValue() : 0;
        Recordcase::ZvScanResult result;
        result.trackKey = key;
        if (forTempo) {
            analysis_.tempo = analysis_.computeTempo();
            result.bpm = analysis_.tempo;
            playlist_->storeScanResult(result);
            setItemText(bpmId, ZvString::stringWithFormat(u"%1.2f", double(analysis_.tempo)).get());
        } else {
            // The grid is built for the tempo read at the start, whatever the field holds by now.
            // The result carries the key and the grid; its bpm is not set here.
            analysis_.tempo = tempo;
            analysis_.buildBeatGrid(tempo);
            result.beatGrid = ZvObjectPtr<ZvData>(analysis_.beatGridData.get());
            playlist_->storeScanResult(result);
        }
        if (saveToTag_ && isMp3Path(path.get())) {
            // The file must no longer be open for reading when its tag is rewritten.
            analysis_.releaseAnalysis();
            if (auto tags = Tags::ZvTags::tagsWithPath(path.get())) {
                if (forTempo)
                    tags->setTag(ZvNumber::numberWithFloat(analysis_.tempo, 2).get(), text(u"tagBpm").get());
                else if (analysis_.beatGridData)
                    tags->setTag(analysis_.beatGridData.get(), text(u"tagBeatGrid").get());
            }
        }
    }
    progress.destroyWindow();
    setBusy(false);
    if (goOn) {
        // The track is fetched again so that the dialog works on the record as stored. The focused
        // key goes first, then the present track's key, then 0; if no track with a nonzero key
        // comes back, track_ stays.
        auto focused = focusedKey(true);
        const int32_t key = focused ? focused->intValue() : (track_->key() ? track_->key()->intValue() : 0);
        if (auto reloaded = playlist_->trackWithKey(key); reloaded && reloaded->key() && reloaded->key()->intValue())
            track_ = reloaded;
    }
}
