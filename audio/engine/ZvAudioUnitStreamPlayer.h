// ZvAudioUnitStreamPlayer: the "stpl" unit, the library's pre-listen player (also the mixer's
// fourth input for autoplayed tracks). A track path set as property 9001 is decoded ahead by its
// ZvDecompressorStream into a temporary raw file; a decoder cache holds that file in memory, a
// transport reads the cache and a pitch resampler pulls the transport at the playing speed.
// Owned by the library controller (made by the unit factory). Properties, parameters, start and
// stop on controlling threads; render on the audio thread; the worker's reports on its thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDspDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvDecompressorStream.h"
#include "audio/engine/ZvTrackEndNotifier.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"
#include "audio/engine/ZvTransportDelegate.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelvora {
class ZvString;
}

namespace Zelvora::Audio {
class ZvTransport;
}

namespace Zelvora::Codecs {
class ZvDecoderCache;
}

namespace Zelvora::Dsp {
class ZvPitch;
}

namespace Zelvora::AudioUnit {

class ZvAudioUnitStreamPlayer : public ZvSchedulingAudioUnit,
                                public Audio::ZvTransportDelegate,
                                public Dsp::ZvDspDelegate,
                                public ZvDecompressorDelegateStream
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitStreamPlayer", &ZvSchedulingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Parameters, global scope.
    static constexpr uint32_t kParameterPosition = 0;  // frames
    static constexpr uint32_t kParameterSpeed = 1;     // 1.0 is normal speed; negative plays backwards
    static constexpr uint32_t kParameterRun = 2;       // 1.0 plays, 0.0 stops
    static constexpr uint32_t kParameterLength = 3;    // frames; read only
    // Properties.
    static constexpr uint32_t kPropertySource = 9001;   // the track's path (ZvString)
    static constexpr uint32_t kPropertyRawPath = 9002;  // base path of the temporary raw files
    // The unit accepts speeds within +-40; the pitch then keeps them within +-35.
    static constexpr float kMaximumSpeed = 40.0f;
    // The decoder cache: a ring of 1000000 frames asked for, blocks of 50000.
    static constexpr uint32_t kCacheRingFrames = 1000000;
    static constexpr uint32_t kCacheBlockFrames = 50000;
    // Words of the user-value table (256 values, stored twice).
    static constexpr uint32_t kUserValueWords = 512;
    // A new source waits this often, this long each time, for the audio thread to stop playing
    // before it stops the transport itself (nothing may be rendering the unit at all).
    static constexpr int32_t kStopPolls = 10;
    static constexpr double kStopPollSeconds = 0.1;

    // A bare unit, count 1: no worker, no table, zero format.
    static ZvAudioUnitStreamPlayer* alloc();
    // The default format, an empty source, the raw path "<temporary folder>/zvktmp4.raw", the
    // user-value table and a started worker. Releases itself and answers null when the worker
    // cannot be started or there is no temporary folder.
    ZvAudioUnitStreamPlayer* initStreamPlayer();
    static ZvObjectPtr<ZvAudioUnitStreamPlayer> streamPlayer();

    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // 9001 stops playback (waiting at most kStopPolls x kStopPollSeconds for the audio thread),
    // rewinds and asks the worker for the new track; 2 and 9002 only while stopped.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    // Controlling and worker threads (the length waits for the cache lock); position and run
    // answer 0 while stopped.
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // As the shared one, but true even when getParameter refuses the id.
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    // Any thread, the audio thread included (it only stores the request; the render applies it
    // at the start of the slice). Values set while stopped are kept for the next start.
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Makes the raw files, cache, transport, lists and pitch (and a worker when none exists).
    // False when already started or when one of them cannot be made.
    bool start() override;
    // Ends the worker and the cache's worker and releases what start made. True.
    bool stop() override;

    // Audio thread. Fills `frames` frames of the caller's non-interleaved float buffers slice by
    // slice through the pitch; silence while stopped or while a controlling thread holds the
    // unit for a structural change. No allocation, no blocking lock.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    // ZvTransportDelegate, audio thread: the end is posted as "ZvPlayerTrackEnded" by the unit's
    // notifier thread, since posting allocates.
    void transportDidReachEnd() override;
    void transportDidJump(int64_t position) override;

    // ZvDspDelegate, audio thread (called by the pitch inside render): reads the transport in
    // the pitch's direction; what it cannot read is silence.
    uint32_t supplyFrames(uint32_t frames, Audio::ZvBufferList* bufferList, Dsp::ZvDsp* processor) noexcept override;

    // ZvDecompressorDelegateStream, worker thread.
    void streamStateChanged() override;
    void streamLengthChanged(uint64_t frames) override;
    void streamFirstFramesWritten() override;

    ZvAudioUnitStreamPlayer(const ZvAudioUnitStreamPlayer&) = delete;
    ZvAudioUnitStreamPlayer& operator=(const ZvAudioUnitStreamPlayer&) = delete;
    // Before the last reference goes, ends the threads that report to the unit (a report may
    // take a reference of its own while it posts, which must not revive a unit being destroyed).
    void release() override;
    // Stops everything, then deletes every raw channel file the unit made.
    ~ZvAudioUnitStreamPlayer() override;

protected:
    ZvAudioUnitStreamPlayer();

private:
    // Controlling thread, under controlMutex_.
    void fillUserValueTable();
    bool createRawFiles();
    bool setSource(ZvObject* source);
    void stopLocked();
    bool startWorker();
    void stopWorker();
    // Notes the channel files of `rawPath` that a writer makes, so the destructor deletes them.
    void rememberRawFiles(ZvString* rawPath, uint32_t channels);
    void deleteRawFiles();
    uint64_t userValue() const noexcept { return reinterpret_cast<uintptr_t>(userValueTable_); }
    // Audio thread, under renderLock_: hands the stored requests to the transport and pitch.
    void applyRequests() noexcept;
    // Controlling thread, when nothing renders the unit: takes every queued parameter event
    // now, as the next render would, so that none of them undoes a later request.
    void applyQueuedEvents();

    ZvObjectPtr<Codecs::ZvDecoderCache> cache_;       // under cacheMutex_
    ZvObjectPtr<Audio::ZvTransport> transport_;       // under renderLock_
    ZvObjectPtr<Dsp::ZvPitch> pitch_;                 // under renderLock_
    Audio::ZvStreamDescription format_{};             // under controlMutex_
    ZvObjectPtr<ZvDecompressorStream> worker_;        // under controlMutex_
    ZvObjectPtr<Audio::ZvAudioBuffers> bufferLists_[2];  // under renderLock_; [1] is the view
    ZvObjectPtr<ZvObject> source_;                    // under valueMutex_
    ZvObjectPtr<ZvString> rawPath_;                   // under valueMutex_
    int32_t* userValueTable_ = nullptr;

    // Serialises the controlling operations (start, stop, properties); never held by the audio
    // thread or the worker, and never while listeners are told.
    std::recursive_mutex controlMutex_;
    // Held by a controlling thread while it changes what the render uses; the render only tries
    // it and plays silence for the buffer when it is busy.
    std::mutex renderLock_;
    // Between the worker's reports and start/stop, which make and drop the cache.
    std::mutex cacheMutex_;
    // Source and raw path, read by getProperty on any thread (listeners ask from the worker).
    mutable std::mutex valueMutex_;
    std::atomic<bool> started_{false};
    std::atomic<bool> tearingDown_{false};

    // Requests stored by setParameter and taken by the render (-1: none).
    std::atomic<int64_t> seekRequest_{-1};
    std::atomic<int32_t> runRequest_{-1};
    std::atomic<float> speedRequest_{1.0f};
    std::atomic<bool> speedChanged_{false};
    // What the render last saw, for getParameter.
    std::atomic<int64_t> publishedPosition_{0};
    std::atomic<bool> publishedRun_{false};
    std::atomic<float> publishedSpeed_{1.0f};

    ZvObjectPtr<ZvString> loadReadyName_;
    // Every raw path the unit made files for, with the channels made there.
    struct RawFiles
    {
        ZvObjectPtr<ZvString> path;
        uint32_t channels;
    };
    std::vector<RawFiles> rawFiles_;                  // under controlMutex_
    ZvTrackEndNotifier trackEndNotifier_;
};

} // namespace Zelvora::AudioUnit
