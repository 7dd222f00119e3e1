// The background track scanner: its thread, its start and stop, and the GUI-thread halves
// that read candidates and store results.
#include "app/library/ZvControllerLibrary.h"

#include "app/library/ZvControllerLibraryView.h"
#include "app/library/ZvObjectCast.h"
#include "audio/dsp/ZvBeatDetector.h"
#include "audio/dsp/ZvBpmDetector.h"
#include "audio/dsp/ZvGainDetector.h"
#include "audio/tags/ZvTags.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMainThreadRequest.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"
#include "library/ZvRecordcase.h"
#include "library/ZvRecordset.h"
#include "library/ZvScanResult.h"
#include "library/ZvTrackFreeText.h"
#include "library/ZvTransaction.h"

#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Recordcase;
using Threads::ZvThread;

namespace {

// The scanner waits for the GUI thread in slices of this length, looking at its stop flag
// between them; a GUI thread that does not answer within the limit loses the request.
constexpr double mainThreadAnswerSeconds = 30.0;
constexpr double progressReportInterval = 0.5;
constexpr int32_t scannerThreadPriority = 2;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObject* entry(ZvDictionary* dictionary, const char16_t* key) { return dictionary->objectForKey(text(key).get()); }

// Callers must allow for null: showScanProgress falls back to -1 or 0, and saveScanResult then
// stores nothing but the scanned mark.
ZvObjectPtr<ZvNumber> numberEntry(ZvDictionary* dictionary, const char16_t* key)
{
    return objectAs<ZvNumber>(entry(dictionary, key));
}

// With a null name the percentage goes in alone; the closing report of scannerThreadMain uses that
// form, as it belongs to no track.
ZvObjectPtr<ZvDictionary> progressDictionary(float percent, const ZvString* name, int32_t total, int32_t current)
{
    auto progress = ZvMutableDictionary::dictionaryWithCapacity(4);
    progress->setObjectForKey(ZvNumber::numberWithFloat(percent, 2).get(), text(u"ZvScanProgressKey").get());
    if (name) {
        progress->setObjectForKey(const_cast<ZvString*>(name), text(u"ZvTrackNameKey").get());
        progress->setObjectForKey(ZvNumber::numberWithInt(total).get(), text(u"ZvTotalTracksKey").get());
        progress->setObjectForKey(ZvNumber::numberWithInt(current).get(), text(u"ZvCurrentTrackKey").get());
    }
    return ZvObjectPtr<ZvDictionary>(progress.get());
}

} // namespace

// Blocks the calling thread until the work has run, so that after true the scanner may read
// members the work filled, as it does with fetchScanCandidates. After false it must not count on
// them.
bool ZvControllerLibrary::runOnMainThread(std::function<void()> work)
{
    auto request = ZvMainThreadRequest::requestWithWork(std::move(work));
    // A stop sets stopInProgress before it joins: the wait ends and the request is cancelled,
    // so nothing the scanner asked for runs after the stop returned.
    return request->postAndWait(mainThread_, &stopInProgress_, mainThreadAnswerSeconds);
}

// Starts a thread only when none is held, and none while a stop is under way. With force it starts
// even if automatic scanning is off. The answer is true in each of these cases, so it does not
// tell whether a scan began.
bool ZvControllerLibrary::startScanner(bool force)
{
    if (stopInProgress_)
        return true;
    reapFinishedScanner();
    if ((autoScan_ || force) && !scannerThread_) {
        // Both flags are set before the thread exists: set later, they could overwrite what a
        // quickly finishing scanner had already written in scannerThreadDidFinish.
        scanRequested_ = true;
        scannerFinished_ = false;
        scannerThread_ = ZvThread::detachNewThread(&scannerDelegate_, nullptr);
    }
    libraryOperationRunning_ = false;
    return true;
}

// Joins the scanner on the calling thread and answers whether there was one to join; a nested call
// during a stop answers true at once. While the join lasts, this thread can run none of the
// scanner's requests, which is why the stop flag must end their wait.
bool ZvControllerLibrary::stopScanner()
{
    if (stopInProgress_)
        return true;
    stopInProgress_ = true;
    bool wasRunning = false;
    if (scannerThread_) {
        {
            // The lock covers the request alone and is gone before the join. The scanner takes the
            // same mutex on its way out to clear currentScan_, so holding it across the join would
            // deadlock.
            std::lock_guard lock(currentScanMutex_);
            if (currentScan_)
                currentScan_->requestStop();
        }
        scanRequested_ = false;
        scannerThread_->join();
        if (view_)
            view_->setScanStatusText(nullptr);
        wasRunning = true;
    }
    scannerThread_ = nullptr;
    // Comes after the join, when the scanner can post nothing more; cancelling earlier could miss
    // its last reports.
    cancelScanProgressPosts();
    stopInProgress_ = false;
    return wasRunning;
}

// Leaves scannerThread_ set, because the thread still has to be joined; reapFinishedScanner or
// stopScanner does that later.
void ZvControllerLibrary::scannerThreadDidFinish()
{
    scanRequested_ = false;
    libraryOperationRunning_ = false;
    scannerFinished_ = true;
}

// Joins a scanner that ended by itself, and leaves a running one alone. Without this, the old
// pointer would make startScanner believe a scan is still going and start nothing.
void ZvControllerLibrary::reapFinishedScanner()
{
    if (!scannerThread_ || !scannerFinished_ || stopInProgress_)
        return;
    scannerThread_->join();
    scannerThread_ = nullptr;
}

// Runs through runOnMainThread while the scanner waits, and hands over its findings in members.
// Without a playlist the remaining count becomes 0, which keeps the scan loop from starting.
void ZvControllerLibrary::fetchScanCandidates()
{
    if (!playlist_) {
        scanRemaining_ = 0;
        return;
    }
    scanTotal_ = playlist_->allTracksCount();
    int32_t remaining = 0;
    scanCandidates_ = playlist_->unscannedTracks(&remaining);
    scanRemaining_ = remaining;
}

// Does not wait for the GUI thread, unlike runOnMainThread, so a busy window does not slow the
// analysis down.
void ZvControllerLibrary::postScanProgress(ZvDictionary* progress)
{
    if (!mainThread_)
        return;
    // The posted call holds the request, not the controller: a stop cancels what is still
    // queued, so a controller being destroyed is never called back.
    ZvObjectPtr<ZvDictionary> shown(progress);
    auto request = ZvMainThreadRequest::requestWithWork([this, shown] { showScanProgress(shown.get()); });
    {
        std::lock_guard lock(scanProgressPostsMutex_);
        // Requests that have run or been cancelled are dropped here, so that the list does not
        // grow with every report of a long scan.
        std::erase_if(scanProgressPosts_, [](const auto& posted) { return !posted->isPending(); });
        // Listed before it is posted, so a queued request is never unknown to
        // cancelScanProgressPosts.
        scanProgressPosts_.push_back(request);
    }
    request->post(mainThread_);
}

void ZvControllerLibrary::cancelScanProgressPosts()
{
    std::vector<ZvObjectPtr<ZvMainThreadRequest>> posted;
    {
        std::lock_guard lock(scanProgressPostsMutex_);
        // The swap empties the shared list in one step; the cancelling then runs without holding
        // the lock.
        posted.swap(scanProgressPosts_);
    }
    for (const auto& request : posted)
        request->cancel();
}

// Handles two kinds of message: a percentage for the track in work, and -1, or no number at all,
// for the end of the scan, which puts the track count back in the status line.
void ZvControllerLibrary::showScanProgress(ZvDictionary* progress)
{
    if (controllerStopped_ || !progress)
        return;
    scanProgressInfo_ = ZvObjectPtr<ZvDictionary>(progress);
    auto percentNumber = numberEntry(progress, u"ZvScanProgressKey");
    const float percent = percentNumber ? percentNumber->floatValue() : -1.0f;
    if (percent != -1.0f) {
        // A percentage that arrives after a stop cleared scanRequested_ is dropped, so it cannot
        // overwrite the status. The closing message skips this test, since it is sent when the
        // loop is already over.
        if (!scanRequested_ || !scannerThread_ || !view_)
            return;
        auto name = objectAs<ZvString>(entry(progress, u"ZvTrackNameKey"));
        auto current = numberEntry(progress, u"ZvCurrentTrackKey");
        auto total = numberEntry(progress, u"ZvTotalTracksKey");
        const int32_t currentTrack = current ? current->intValue() : 0;
        const int32_t totalTracks = total ? total->intValue() : 0;
        ZvObjectPtr<ZvString> status;
        // The scanner posts 100 once the samples are analysed, but before tempo and beat grid are
        // computed, so this text also stands during those steps.
        if (percent >= 100.0f) {
            status = ZvString::stringWithFormat(u"Scanning: (%d of %d)  Updating database, %S ", currentTrack,
                                                totalTracks, name.get());
            if (playlist_)
                playlist_->invalidateScannedCounts();
        } else {
            // Track 3 of 20 at 7.4 percent reads "Scanning: (3 of 20)  07 %" followed by the name.
            status = ZvString::stringWithFormat(u"Scanning: (%d of %d)  %02.0f %%, %S ", currentTrack, totalTracks,
                                                double(percent), name.get());
        }
        view_->setScanStatusText(status.get());
        return;
    }
    if (view_ && playlist_) {
        playlist_->invalidateScannedCounts();
        view_->setScanStatusText(
            ZvString::stringWithFormat(u"Number of tracks: %d", playlist_->trackCount()).get());
        view_->refreshRows(false);
    }
}

void ZvControllerLibrary::saveScanResult(ZvDictionary* result)
{
    if (!scannerThread_ || !result || !playlist_)
        return;
    auto gain = numberEntry(result, u"ZvScanGain");
    auto tempo = numberEntry(result, u"ZvScanBpm");
    auto cue = numberEntry(result, u"ZvScanAutoCue");
    auto length = numberEntry(result, u"ZvScanTrackLength");
    auto rate = numberEntry(result, u"ZvTrackSampleRate");
    auto channels = numberEntry(result, u"ZvTrackNumChannels");
    auto bitRate = numberEntry(result, u"ZvTrackBitRate");
    auto codec = numberEntry(result, u"ZvTrackCodecType");
    auto key = numberEntry(result, u"ZvTrackId");
    auto grid = objectAs<ZvData>(entry(result, u"ZvScanBeat"));
    auto fileName = objectAs<ZvString>(entry(result, u"ZvScanTrackFileName"));
    const int32_t trackKey = key ? key->intValue() : 0;

    // All eight measurements must be present; if one is missing, nothing is stored and the track
    // is merely marked as scanned. The beat grid may be absent, and a missing track key counts as
    // 0.
    if (gain && tempo && cue && length && rate && channels && bitRate && codec) {
        if (saveToTag_ && fileName) {
            auto extension = fileName->pathExtension();
            if (extension && extension->isEqualToStringIgnoringCase(text(u"mp3").get())) {
                if (auto tags = Tags::ZvTags::tagsWithPath(fileName.get())) {
                    tags->setTag(tempo.get(), text(u"tagBpm").get());
                    tags->setTag(cue.get(), text(u"tagAutoCue").get());
                    tags->setTag(gain.get(), text(u"tagReplayGain").get());
                    tags->setTag(ZvString::stringWithFormat(u"%u", rate->unsignedIntValue()).get(),
                                 text(u"tagBeatGridSamplerate").get());
                    if (grid)
                        tags->setTag(grid.get(), text(u"tagBeatGrid").get());
                    const double perMillisecond = double(rate->unsignedIntValue()) / 1000.0;
                    // Converts frames to milliseconds: 13230000 frames at 44100 Hz are 44.1 frames
                    // per millisecond, so 300000 ms or five minutes.
                    tags->setTag(ZvNumber::numberWithFloat(float(double(length->unsignedIntValue()) / perMillisecond), 2)
                                     .get(),
                                 text(u"tagTrackLength").get());
                }
            }
        }
        ZvScanResult stored;
        stored.trackKey = trackKey;
        stored.lengthInFrames = int32_t(length->unsignedIntValue());
        stored.beatGrid = ZvObjectPtr<ZvData>(grid.get());
        stored.bpm = tempo->floatValue();
        // The playlist gets the cue rounded down, 1234.7 becoming 1234, while the tag above
        // received it unrounded.
        stored.autoCue = std::floor(cue->floatValue());
        stored.replayGain = gain->floatValue();
        stored.sampleRate = rate->unsignedIntValue();
        stored.channels = channels->intValue();
        stored.bitRate = bitRate->intValue();
        stored.codecType = codec->intValue();
        playlist_->storeScanResult(stored);
    } else {
        playlist_->setScanned(trackKey);
    }
}

// Runs on the GUI thread while the scanner waits. The mutex is held to the end because the scan
// data lives on the scanner's stack: the scanner needs the same mutex to clear currentScan_ before
// it returns, so the data cannot vanish while it is read here.
void ZvControllerLibrary::saveScanFailure()
{
    std::lock_guard lock(currentScanMutex_);
    ScanData* scan = currentScan_;
    if (!scan || !playlist_)
        return;
    ZvScanResult failure;
    failure.trackKey = scan->trackKey;
    failure.lengthInFrames = int32_t(scan->framesDone);
    failure.sampleRate = scan->sampleRate;
    failure.channels = -1;
    failure.bitRate = -1;
    failure.codecType = -1;
    playlist_->storeScanResult(failure);
    // The failure marks themselves, so that the file is known as refused, not merely unmeasured;
    // the tempo is searched by default, so the free text follows it.
    if (auto database = recordcase_->database()) {
        Database::ZvTransaction block(database.get());
        block.run(u"update tracks set Scanned=1,Bpm=?1,AutoCue=?2,ReplayGain=?3 where Key=?4",
                  {-1.0, -1.0, -100.0, scan->trackKey});
        // Part of the same transaction as the update, so the columns and the free text made from
        // them arrive with one commit.
        rewriteTrackFreeText(block, database.get(), {scan->trackKey}, {u"Scanned", u"Bpm", u"AutoCue", u"ReplayGain"});
        block.commit();
    }
}

// Works through either the queued paths or the playlist's unscanned tracks, one track per pass:
// prepare, analyse in steps, compute tempo and grid, hand the result to the GUI thread, release.
// Database and tag writes happen in the functions it sends there, not on this thread.
void ZvControllerLibrary::scannerThreadMain()
{
    scanTotal_ = 0;
    ZvThread::setPriority(scannerThreadPriority);
    // Decided once for the whole run; paths queued later do not turn a candidate scan into a queue
    // scan.
    const bool explicitMode = scanQueuePaths_->count() > 0;
    if (explicitMode) {
        scanRequested_ = true;
        scanRemaining_ = int32_t(scanQueuePaths_->count());
    } else {
        ZvThread::yield();
        const bool answered = runOnMainThread([this] { fetchScanCandidates(); });
        // The old value of scanRequested_ is one of the terms, so a stop that cleared it during
        // the wait is not undone. An unanswered request also ends the run before its first track.
        scanRequested_ = answered && scanRequested_ && scanCandidates_ && scanRemaining_ > 0;
    }

    // One object serves all tracks of the run. It is published through currentScan_ so that
    // stopScanner can reach it, and must be withdrawn before this function returns.
    ScanData scan;
    scan.released = true;
    {
        std::lock_guard lock(currentScanMutex_);
        currentScan_ = &scan;
    }
    int32_t current = 0;
    if (explicitMode) {
        scanTotal_ = scanRemaining_.load();
    } else {
        // Numbering continues after the tracks already scanned: with 120 in total and 20
        // remaining, current is 100 and the first pass reports track 101. The lower bound of 0
        // covers a remaining count above the total.
        current = std::max(scanTotal_ - scanRemaining_, 0);
    }

    while (scanRequested_) {
        ZvThread::yield();
        ++current;
        // A failure of the previous track must not carry over, since the object is reused.
        scan.failed = false;
        int32_t trackKey = 0;
        ZvObjectPtr<ZvString> path;
        if (explicitMode) {
            // The front entry is always the one in work; it is removed at the end of the pass, not
            // here.
            path = objectAs<ZvString>(scanQueuePaths_->objectAtIndex(0));
            auto key = objectAs<ZvNumber>(scanQueueKeys_->objectAtIndex(0));
            trackKey = key ? key->intValue() : 0;
        } else {
            // The row must give key, folder and file name in columns 0 to 2; folder "D:/Music" and
            // name "a.mp3" make "D:/Music/a.mp3".
            if (!scanCandidates_ || scanCandidates_->columnCount() < 3)
                break;
            auto key = objectAs<ZvNumber>(scanCandidates_->valueAtColumn(0));
            trackKey = key ? key->intValue() : 0;
            auto folder = objectAs<ZvString>(scanCandidates_->valueAtColumn(1));
            auto name = objectAs<ZvString>(scanCandidates_->valueAtColumn(2));
            path = ZvString::stringWithFormat(u"%S/%S", folder.get(), name.get());
        }

        scan.trackKey = trackKey;
        if (!scan.prepare(path.get(), true, true, true, true)) {
            // A file that cannot be prepared is recorded as failed, and the loop goes on with the
            // next track.
            runOnMainThread([this] { saveScanFailure(); });
            scan.releaseAnalysis();
        } else if (stopInProgress_) {
            scanRequested_ = false;
        } else {
            double lastReport = 0;
            auto name = path->lastPathComponent();
            while (scan.analyseStep() && scanRequested_ && !scan.done) {
                ZvThread::yield();
                // Keeps a track's reports at least half a second apart, so that short analysis
                // steps do not flood the GUI thread's queue.
                if (ZvTimeNow() - lastReport > progressReportInterval) {
                    auto progress = progressDictionary(scan.progress, name.get(), scanTotal_, current);
                    postScanProgress(progress.get());
                    lastReport = ZvTimeNow();
                }
            }
            if (stopInProgress_) {
                scanRequested_ = false;
            } else if (scanRequested_ && !scan.stopRequested) {
                if (scan.failed)
                    scan.gainDetector = nullptr;
                postScanProgress(progressDictionary(100.0f, name.get(), scanTotal_, current).get());
                // The stop request is tested again before each of the long steps, so a stop waits
                // for at most the step in hand and no partial result is sent. The grid is built
                // from the tempo and has to follow it.
                if (!scan.stopRequested)
                    scan.tempo = scan.computeTempo();
                if (!scan.stopRequested)
                    scan.buildBeatGrid(scan.tempo);
                if (!scan.stopRequested) {
                    auto result = scan.takeResult(trackKey);
                    // The result is captured by value, so the request keeps it alive by its own
                    // reference.
                    if (scanRequested_)
                        runOnMainThread([this, result] { saveScanResult(result.get()); });
                }
            }
        }
        if (!scan.released) {
            scan.releaseAnalysis();
            ZvThread::yield();
        }
        // Leaving before the removal below keeps an interrupted track at the front of the queue.
        if (scan.stopRequested)
            break;
        if (explicitMode) {
            // Paths and keys are parallel lists matched by position, so both lose their first
            // entry together. The test for an empty queue then protects the access to index 0 in
            // the next pass.
            scanQueuePaths_->removeObjectAtIndex(0);
            scanQueueKeys_->removeObjectAtIndex(0);
            if (scanQueuePaths_->count() == 0)
                break;
        } else if (!scanCandidates_->moveNext()) {
            break;
        }
        libraryOperationRunning_ = false;
    }
    ZvThread::yield();
    {
        std::lock_guard lock(currentScanMutex_);
        currentScan_ = nullptr;
    }
    scanCandidates_ = nullptr;
    // Sent last, after the loop, so that the track count replaces the final scanning text.
    postScanProgress(progressDictionary(-1.0f, nullptr, 0, 0).get());
}
