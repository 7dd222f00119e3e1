/*
 * Plays one source at a time by having a worker decode it into raw files, one per channel, which
 * the audio thread reads back through a cache. Control calls set up that chain under
 * controlMutex_; render then pulls from the pitch stage, which calls supplyFrames, which reads the
 * transport. Parameters cross to the audio thread as atomic requests, and render publishes the
 * resulting position, run state and speed for getParameter. renderLock_ guards the transport,
 * pitch and buffer lists, cacheMutex_ the cache, and valueMutex_ the format, source and raw path.
 * The cache must be made before the transport and dropped after it.
 */
#include "audio/engine/ZvAudioUnitStreamPlayer.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/dsp/ZvPitch.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvChannelConfiguration.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Audio::ZvBufferRecord;
using Audio::ZvStreamDescription;

namespace {

constexpr uint32_t kSampleBytes = sizeof(float);
// Used only for the channel configuration property; render takes its channel count from the buffer
// list built from format_.
constexpr uint32_t kOutputChannels = 2;

} // namespace

// ---- Making and unmaking

const CLASSINFO* ZvAudioUnitStreamPlayer::classInfo() const { return &classRecord; }

ZvAudioUnitStreamPlayer::ZvAudioUnitStreamPlayer() = default;

ZvAudioUnitStreamPlayer* ZvAudioUnitStreamPlayer::alloc() { return ZvNew("ZvAudioUnitStreamPlayer::alloc", [] { return new ZvAudioUnitStreamPlayer; }); }

ZvAudioUnitStreamPlayer* ZvAudioUnitStreamPlayer::initStreamPlayer()
{
    std::lock_guard control(controlMutex_);
    ZvFileManager* files = ZvFileManager::defaultManager();
    ZvObjectPtr<ZvString> folder = files ? files->temporaryDirectory() : nullptr;
    // The raw files belong in the process's private folder, never wherever the program runs.
    if (!folder || folder->length() == 0)
        return ZvFailInit(this);
    {
        std::lock_guard values(valueMutex_);
        format_ = Audio::kZvDefaultStreamDescription;
        source_ = ZvString::string();
        rawPath_ = ZvFileManager::pathByJoining(folder.get(), ZvString::stringWithUTF8String("zvktmp4.raw").get());
    }
    userValueTable_ = static_cast<int32_t*>(ZvAlignedCalloc(kUserValueWords, sizeof(int32_t)));
    if (!userValueTable_)
        ZvFatalOutOfMemory("ZvAudioUnitStreamPlayer user-value table");
    // Set before the worker starts, because streamFirstFramesWritten posts its notification under
    // this name.
    loadReadyName_ = ZvString::stringWithUTF8String("ZvStreamPlayerLoadReady");
    if (!startWorker())
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvAudioUnitStreamPlayer> ZvAudioUnitStreamPlayer::streamPlayer()
{
    return ZvObjectPtr<ZvAudioUnitStreamPlayer>::adopt(alloc()->initStreamPlayer());
}

// When the last reference goes, playback and the worker are stopped while the object is still
// whole, so a report arriving from the worker meanwhile still finds a live unit. The exchange on
// tearingDown_ lets this happen once, even if something retains and releases the unit again during
// the stop.
void ZvAudioUnitStreamPlayer::release()
{
    if (retainCount() == 1 && !tearingDown_.exchange(true)) {
        std::lock_guard control(controlMutex_);
        stopLocked();
        stopWorker();
    }
    ZvObject::release();
}

// Repeats the stop for paths that did not come through release; stopLocked and stopWorker do
// nothing harmful when their objects are already gone. The raw files are deleted after the worker
// and the cache have been stopped, since both use them, and the user-value table is freed last.
ZvAudioUnitStreamPlayer::~ZvAudioUnitStreamPlayer()
{
    {
        std::lock_guard control(controlMutex_);
        stopLocked();
        stopWorker();
        deleteRawFiles();
    }
    trackEndNotifier_.stop();
    ZvAlignedFree(userValueTable_);
    userValueTable_ = nullptr;
}

// Makes the decoding worker unless there is one already, so callers can ask for it without
// checking. The worker gets this unit as its delegate and answers through the stream... methods at
// the end of the file.
bool ZvAudioUnitStreamPlayer::startWorker()
{
    if (worker_)
        return true;
    worker_ = ZvObjectPtr<ZvDecompressorStream>::adopt(ZvDecompressorStream::alloc()->initWithDelegate(this));
    return worker_ != nullptr;
}

void ZvAudioUnitStreamPlayer::stopWorker()
{
    if (!worker_)
        return;
    worker_->stop();
    worker_ = nullptr;
}

// Removes the file of every channel recorded in rawFiles_, including those under raw paths used
// earlier in the unit's life, then forgets them.
void ZvAudioUnitStreamPlayer::deleteRawFiles()
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!files)
        return;
    for (const RawFiles& made : rawFiles_) {
        for (uint32_t channel = 0; channel < made.channels; ++channel) {
            if (ZvObjectPtr<ZvString> path = Codecs::rawChannelPath(made.path.get(), channel))
                files->removeFileAtPath(path.get());
        }
    }
    rawFiles_.clear();
}

// ---- Start and stop

void ZvAudioUnitStreamPlayer::fillUserValueTable()
{
    // std::srand reseeds the generator of the whole process, so other users of std::rand are
    // affected each time this runs.
    std::srand(ZvMillisecondsSince(0.0));
    for (uint32_t i = 0; i < kUserValueWords / 2; ++i) {
        // The product wraps as an unsigned word, as the table's users expect.
        const auto a = static_cast<uint32_t>(std::rand());
        const auto b = static_cast<uint32_t>(std::rand());
        userValueTable_[i] = static_cast<int32_t>(a * b);
        // The second half repeats the first: with N words, entry 3 equals entry N/2 + 3. A run of
        // up to N/2 words that begins anywhere in the first half can therefore be read without
        // wrapping round.
        userValueTable_[i + kUserValueWords / 2] = userValueTable_[i];
    }
}

// Refills the user-value table first, then creates the files with the current userValue(). In
// start, the load and the cache are given userValue() afterwards, so the table must not be
// refilled between those steps.
bool ZvAudioUnitStreamPlayer::createRawFiles()
{
    fillUserValueTable();
    ZvObjectPtr<ZvString> rawPath;
    ZvStreamDescription format;
    {
        // Path and format are copied together under valueMutex_, so the writer is made from a
        // matching pair and the lock is not held while files are opened.
        std::lock_guard values(valueMutex_);
        rawPath = rawPath_;
        format = format_;
    }
    auto options = ZvDecompressorStream::rawWriterOptions(format, userValue());
    // Opened and closed at once: the files then exist, empty, for the cache to open.
    auto writer = Codecs::ZvEncoder::encoderWithType(rawPath.get(), Codecs::kZvCodecRawTest, options.get());
    if (!writer)
        return false;
    // Dropping the last reference closes the writer before the path is recorded and the cache
    // opens the files.
    writer = nullptr;
    rememberRawFiles(rawPath.get(), format.channelsPerFrame);
    return true;
}

// Keeps one entry per path with the largest channel count seen, so that deleteRawFiles finds every
// file. A path used with 2 channels and later with 6 is stored as 6; going back to 2 leaves it at
// 6, and channels 0 to 5 are all removed. The path is copied into the entry.
void ZvAudioUnitStreamPlayer::rememberRawFiles(ZvString* rawPath, uint32_t channels)
{
    if (!rawPath)
        return;
    auto known = std::find_if(rawFiles_.begin(), rawFiles_.end(),
                              [&](const RawFiles& made) { return made.path->isEqualToString(rawPath); });
    if (known == rawFiles_.end())
        rawFiles_.push_back({ZvString::stringWithString(rawPath), channels});
    else
        known->channels = std::max(known->channels, channels);
}

// Builds the chain from the raw files up: files, worker, cache, transport, pitch. It is published
// to the audio thread only when every part exists, and false is returned if any step fails or the
// unit is already started.
bool ZvAudioUnitStreamPlayer::start()
{
    std::lock_guard control(controlMutex_);
    if (started_.load())
        return false;
    fillUserValueTable();
    if (!createRawFiles())
        return false;
    // A stop released the worker; without one no track would ever be decoded again.
    if (!startWorker())
        return false;
    // The transport and cache do not exist yet, so this only clears the old requests and hands the
    // worker an empty source. Any source set before start is replaced here, which is why callers
    // must set theirs after start returns.
    setSource(ZvString::string().get());

    ZvObjectPtr<ZvString> rawPath;
    ZvStreamDescription format;
    {
        std::lock_guard values(valueMutex_);
        rawPath = rawPath_;
        format = format_;
    }
    auto userNumber = ZvNumber::numberWithUnsignedLongLong(userValue());
    auto cacheOptions = ZvDictionary::dictionaryWithObjectForKey(userNumber.get(), Codecs::ZvDecoderUserValue);
    auto cache = Codecs::ZvDecoderCache::decoderCacheWithPath(rawPath.get(), format, cacheOptions.get(),
                                                              kCacheRingFrames, kCacheBlockFrames);
    if (!cache)
        return false;
    auto transport = Audio::ZvTransport::transportWithDecoder(cache.get(), this);
    auto lists0 = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    // Made for zero frames: render uses this second list as a view and points its records at the
    // caller's buffers for each slice.
    auto lists1 = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    auto pitch = Dsp::ZvPitch::pitchWithFormat(format, false, nullptr);
    if (!transport || !lists0 || !lists1 || !pitch) {
        // Nothing half-made is kept: a later start begins afresh.
        cache->stopWorker();
        return false;
    }
    // The pitch stage pulls its input from supplyFrames on this unit.
    pitch->setDelegate(this);
    // A speed set while the unit was stopped is still in speedRequest_ and takes effect from the
    // first buffer. The changed flag is cleared because the value has just been applied.
    pitch->setPitch(speedRequest_.load(), true);
    speedChanged_.store(false);
    {
        // The cache is stored before the transport is published, because transportDidReachEnd
        // reads cache_ without taking cacheMutex_.
        std::lock_guard guard(cacheMutex_);
        cache_ = cache;
    }
    {
        // Everything the audio thread needs appears in one locked step, so render finds either the
        // whole chain or none of it. started_ is set last, once the published values belong to the
        // new chain.
        std::lock_guard guard(renderLock_);
        transport_ = std::move(transport);
        pitch_ = std::move(pitch);
        bufferLists_[0] = std::move(lists0);
        bufferLists_[1] = std::move(lists1);
        publishedPosition_.store(0);
        publishedRun_.store(false);
        publishedSpeed_.store(pitch_->currentPitch());
        started_.store(true);
    }
    trackEndNotifier_.start(this);
    return true;
}

bool ZvAudioUnitStreamPlayer::stop()
{
    std::lock_guard control(controlMutex_);
    stopLocked();
    return true;
}

// Needs controlMutex_. Takes the chain apart in the reverse of the order start built it, and may
// be called again when nothing is left. The worker goes first so that it no longer reports or
// writes while the rest is dismantled.
void ZvAudioUnitStreamPlayer::stopLocked()
{
    stopWorker();
    ZvObjectPtr<Audio::ZvTransport> transport;
    ZvObjectPtr<Dsp::ZvPitch> pitch;
    ZvObjectPtr<Audio::ZvAudioBuffers> lists[2];
    {
        // The objects are only moved out here, which keeps the lock short: a render that fails to
        // get it plays silence for that buffer.
        std::lock_guard guard(renderLock_);
        started_.store(false);
        transport = std::move(transport_);
        pitch = std::move(pitch_);
        lists[0] = std::move(bufferLists_[0]);
        lists[1] = std::move(bufferLists_[1]);
        publishedPosition_.store(0);
        publishedRun_.store(false);
    }
    // Nothing signals the notifier once the transport is gone.
    trackEndNotifier_.stop();
    // Freed here, never on the audio thread.
    transport = nullptr;
    pitch = nullptr;
    lists[0] = lists[1] = nullptr;
    ZvObjectPtr<Codecs::ZvDecoderCache> cache;
    {
        // Dropped after the transport, which reads through it. The cache's own worker is stopped
        // outside the lock so that getParameter and getProperty are not held up by it.
        std::lock_guard guard(cacheMutex_);
        cache = std::move(cache_);
    }
    if (cache)
        cache->stopWorker();
}

// ---- The source

bool ZvAudioUnitStreamPlayer::setSource(ZvObject* source)
{
    ZvObjectPtr<ZvObject> kept = source ? ZvObjectPtr<ZvObject>(source) : ZvObjectPtr<ZvObject>(ZvString::string());
    {
        // Under the render lock: the transport is the audio thread's while it renders.
        std::lock_guard guard(renderLock_);
        if (transport_) {
            if (transport_->playRequested())
                transport_->setPlaying(false, true);
            transport_->reset();
            transport_->setPendingPosition(0);
        }
        // -1 means no request. Clearing both drops any run or seek meant for the previous source.
        runRequest_.store(-1);
        seekRequest_.store(-1);
        publishedRun_.store(false);
        publishedPosition_.store(0);
    }
    {
        std::lock_guard guard(cacheMutex_);
        if (cache_)
            cache_->removeAllBlocks();
    }
    ZvObjectPtr<ZvString> rawPath;
    ZvStreamDescription format;
    {
        std::lock_guard values(valueMutex_);
        source_ = kept;
        rawPath = rawPath_;
        format = format_;
    }
    if (worker_) {
        // Recorded here as well as in createRawFiles, because a source can be loaded while the
        // unit is stopped, with a raw path or format that start has not yet seen.
        rememberRawFiles(rawPath.get(), format.channelsPerFrame);
        auto* path = dynamic_cast<ZvString*>(kept.get());
        ZvObjectPtr<ZvString> empty = path ? nullptr : ZvString::string();
        worker_->loadFile(path ? path : empty.get(), rawPath.get(), format, userValue());
    }
    return true;
}

// ---- Properties

ZvObjectPtr<ZvObject>& ZvAudioUnitStreamPlayer::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id,
                                                            uint32_t scope, uint32_t element)
{
    ZvStreamDescription format;
    {
        std::lock_guard values(valueMutex_);
        format = format_;
    }
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        value = ZvNumber::numberWithUnsignedInt(format.sampleRate);
        return value;
    case kZvAudioUnitPropertyStreamFormat:
        value = Audio::ZvAudioFormat::formatWithDescription(format);
        return value;
    case kZvAudioUnitPropertyElementCount:
        // Answered here for the other scopes only; breaking out of the switch passes the request
        // to the base class.
        if (scope == kZvAudioUnitScopeOutput)
            break;
        value = ZvNumber::numberWithUnsignedInt(1);
        return value;
    case kZvAudioUnitPropertyChannelConfiguration: {
        if (scope != kZvAudioUnitScopeGlobal || element != 0)
            break;
        // No input channels and two output channels.
        value = channelConfiguration(ZvNumber::numberWithUnsignedInt(0).get(),
                                     ZvNumber::numberWithUnsignedInt(kOutputChannels).get());
        return value;
    }
    case kZvAudioUnitPropertyRunning: {
        if (scope == kZvAudioUnitScopeOutput)
            break;
        bool running;
        {
            // Running is judged by the cache, not by started_. During a stop the two can differ
            // briefly, since started_ is cleared before the cache is dropped.
            std::lock_guard guard(cacheMutex_);
            running = cache_ != nullptr;
        }
        value = ZvNumber::numberWithBool(running);
        return value;
    }
    case kPropertySource: {
        std::lock_guard values(valueMutex_);
        value = source_;
        return value;
    }
    case kPropertyRawPath: {
        std::lock_guard values(valueMutex_);
        value = rawPath_;
        return value;
    }
    default:
        break;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitStreamPlayer::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    switch (id) {
    case kPropertySource: {
        std::lock_guard control(controlMutex_);
        // Preset because getScheduledParameter returns true whether or not it filled them in.
        float run = 0.0f;
        uint32_t offset = 0;
        getScheduledParameter(kParameterRun, kZvAudioUnitScopeGlobal, 0, &run, &offset);
        if (run == 1.0f) {
            // The stop is queued at the offset of the latest scheduled value, so it is not placed
            // ahead of the run it has to cancel.
            setParameterAtOffset(kParameterRun, kZvAudioUnitScopeGlobal, 0, 0.0f, offset);
            // Until the audio thread has applied every pending run event and stopped, so the
            // transport fades out; a unit nobody renders is stopped by setSource itself.
            for (int32_t poll = 0; poll < kStopPolls; ++poll) {
                Threads::ZvThread::sleepForTimeInterval(kStopPollSeconds);
                ZvAudioUnitParameterEvent pending;
                float now = 0.0f;
                getParameter(kParameterRun, kZvAudioUnitScopeGlobal, 0, &now);
                // Both conditions are needed: an event still queued could change the run state
                // again, while an empty queue alone does not show that the stop has been carried
                // out.
                if (!parameterEvents().findEvent(kParameterRun, kZvAudioUnitScopeGlobal, 0, &pending) && now != 1.0f)
                    break;
            }
            ZvAudioUnitParameterEvent pending;
            // A run event still queued after the wait would otherwise be applied later and start
            // or stop the new source. Those events are used up now, and setSource then clears the
            // request they leave behind.
            if (parameterEvents().findEvent(kParameterRun, kZvAudioUnitScopeGlobal, 0, &pending))
                applyQueuedEvents();
        }
        return setSource(value);
    }
    case kPropertyRawPath: {
        auto* path = dynamic_cast<ZvString*>(value);
        if (!path)
            return false;
        {
            std::lock_guard control(controlMutex_);
            // The raw path is fixed while started, because the cache and the worker are using
            // files under it.
            if (started_.load())
                return false;
            std::lock_guard values(valueMutex_);
            rawPath_ = ZvString::stringWithString(path);
        }
        // Sent after both locks are released, so a listener can read the property, which takes
        // valueMutex_.
        propertyListeners().notify(this, kPropertyRawPath, scope, element);
        return true;
    }
    case kZvAudioUnitPropertySampleRate: {
        if (scope != kZvAudioUnitScopeOutput || element != 0)
            return false;
        auto* number = dynamic_cast<ZvNumber*>(value);
        if (!number)
            return false;
        const auto rate = static_cast<uint32_t>(number->intValue());
        {
            std::lock_guard control(controlMutex_);
            {
                std::lock_guard values(valueMutex_);
                // Setting the rate already in force succeeds even while started; a different rate
                // is refused until the unit is stopped.
                if (rate == format_.sampleRate)
                    return true;
            }
            if (started_.load())
                return false;
            {
                std::lock_guard values(valueMutex_);
                format_.sampleRate = rate;
            }
            // The worker is made afresh for the new rate (start makes one if this fails).
            stopWorker();
            startWorker();
        }
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
        return true;
    }
    default:
        return ZvAudioUnit::setProperty(id, scope, element, value);
    }
}

// Stands in for a render when nobody is rendering: it walks the event list with this unit as
// target but makes no sound. It tries up to ten times, one millisecond apart, and returns as soon
// as no run event is left.
void ZvAudioUnitStreamPlayer::applyQueuedEvents()
{
    // Far beyond any offset a buffer's event can have: every queued event is due.
    constexpr uint32_t kEveryOffset = 0x7FFFFFFF;
    constexpr int32_t kAttempts = 10;
    for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
        {
            // Held, the render plays silence instead of taking the list at the same time.
            std::lock_guard guard(renderLock_);
            ZvAudioUnitParameterEventList& events = parameterEvents();
            events.beginRender(kEveryOffset);
            uint32_t start = 0;
            uint32_t frames = 0;
            while (events.nextRenderSlice(&start, &frames, this)) {
            }
            events.endRender();
        }
        // The list is skipped while a scheduling thread holds it for a moment.
        ZvAudioUnitParameterEvent pending;
        if (!parameterEvents().findEvent(kParameterRun, kZvAudioUnitScopeGlobal, 0, &pending))
            return;
        Threads::ZvThread::sleepForTimeInterval(0.001);
    }
}

// ---- Parameters

bool ZvAudioUnitStreamPlayer::getParameter(uint32_t id, uint32_t scope, uint32_t, float* value)
{
    if (scope != kZvAudioUnitScopeGlobal || !value)
        return false;
    const bool started = started_.load();
    switch (id) {
    case kParameterPosition: {
        // A request not yet taken by the audio thread wins over the published position, so a seek
        // to 48000 reads back as 48000 at once.
        const int64_t pending = seekRequest_.load();
        *value = !started ? 0.0f : static_cast<float>(pending >= 0 ? pending : publishedPosition_.load());
        return true;
    }
    case kParameterSpeed:
        *value = publishedSpeed_.load();
        return true;
    case kParameterRun: {
        // Position and run read 0 while stopped, whereas the speed stays readable because it is
        // kept for the next start.
        const int32_t pending = runRequest_.load();
        *value = !started ? 0.0f : pending >= 0 ? static_cast<float>(pending) : (publishedRun_.load() ? 1.0f : 0.0f);
        return true;
    }
    case kParameterLength: {
        std::lock_guard guard(cacheMutex_);
        *value = cache_ ? static_cast<float>(cache_->frameCount()) : 0.0f;
        return true;
    }
    default:
        return false;
    }
}

bool ZvAudioUnitStreamPlayer::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                                    uint32_t* frameOffset)
{
    ZvSchedulingAudioUnit::getScheduledParameter(id, scope, element, value, frameOffset);
    return true;
}

bool ZvAudioUnitStreamPlayer::setParameter(uint32_t id, uint32_t scope, uint32_t, float value)
{
    if (scope != kZvAudioUnitScopeGlobal)
        return false;
    switch (id) {
    case kParameterPosition:
        // NaN is refused because converting it to an integer is undefined. Negative positions
        // become 0, which also keeps them apart from -1, the mark for no request.
        if (std::isnan(value))
            return false;
        seekRequest_.store(std::max<int64_t>(static_cast<int64_t>(value), 0));
        return true;
    case kParameterSpeed: {
        if (std::isnan(value))
            return false;
        const float speed = std::clamp(value, -kMaximumSpeed, kMaximumSpeed);
        speedRequest_.store(speed);
        // Raised after the value is stored. applyRequests lowers the flag before reading the
        // value, so a speed set in between raises it again and is picked up next time.
        speedChanged_.store(true);
        publishedSpeed_.store(std::clamp(speed, -Dsp::kZvPitchLimit, Dsp::kZvPitchLimit));
        return true;
    }
    case kParameterRun:
        // Any value other than 0 means run, so 0.5 is stored as 1.
        runRequest_.store(value == 0.0f ? 0 : 1);
        return true;
    default:
        return false;
    }
}

// ---- The audio thread

void ZvAudioUnitStreamPlayer::applyRequests() noexcept
{
    int64_t seek = seekRequest_.load();
    if (seek >= 0) {
        transport_->setPendingPosition(seek);
        publishedPosition_.store(seek);
        // Cleared only if it is still the request just applied. If 1000 was taken and 2000 stored
        // meanwhile, the exchange fails and 2000 waits for the next slice. The run request below
        // works the same way.
        seekRequest_.compare_exchange_strong(seek, -1);
    }
    int32_t run = runRequest_.load();
    if (run >= 0) {
        transport_->setPlaying(run != 0, false);
        publishedRun_.store(run != 0);
        runRequest_.compare_exchange_strong(run, -1);
    }
    if (speedChanged_.exchange(false))
        pitch_->setPitch(speedRequest_.load(), true);
}

// Never waits: if a control thread holds the lock or the unit is stopped, the buffer is silent.
// Otherwise it is rendered in slices cut at the scheduled events, with waiting requests applied at
// the start of each slice.
void ZvAudioUnitStreamPlayer::render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!buffers)
        return;
    std::unique_lock guard(renderLock_, std::try_to_lock);
    if (!guard.owns_lock() || !transport_ || !pitch_ || !bufferLists_[1]) {
        silenceList(buffers, 0, frames);
        return;
    }
    ZvBufferList* view = bufferLists_[1]->bufferList();
    const uint32_t channels = view->count;
    // Non-interleaved float, one buffer per channel: the render writes straight into them.
    bool usable = buffers->count >= channels;
    for (uint32_t i = 0; usable && i < channels; ++i) {
        const ZvBufferRecord& record = buffers->buffers[i];
        usable = record.data && record.channels <= 1;
        // The smallest buffer limits the whole render: asked for 1024 frames with a buffer of 2048
        // bytes, it makes 2048 / 4 = 512.
        if (usable)
            frames = std::min(frames, record.byteSize / kSampleBytes);
    }
    if (!usable) {
        silenceList(buffers, 0, frames);
        return;
    }

    parameterEvents().beginRender(frames);
    uint32_t start = 0;
    uint32_t sliceFrames = 0;
    while (parameterEvents().nextRenderSlice(&start, &sliceFrames, this)) {
        applyRequests();
        for (uint32_t i = 0; i < channels; ++i) {
            ZvBufferRecord& target = view->buffers[i];
            // For a slice starting at frame 256 the view points 256 floats, or 1024 bytes, into
            // each of the caller's buffers.
            target.data = static_cast<float*>(buffers->buffers[i].data) + start;
            target.byteSize = sliceFrames * kSampleBytes;
        }
        const uint32_t made = pitch_->process(sliceFrames, view);
        // The rest of a short slice is silenced, so the caller's old data is not heard.
        if (made < sliceFrames)
            silenceList(view, made, sliceFrames - made);
    }
    parameterEvents().endRender();
    // Buffers past the unit's channels get silence; the view keeps no pointer into the caller's.
    for (uint32_t i = channels; i < buffers->count; ++i)
        silenceRecord(buffers->buffers[i], 0, frames);
    for (uint32_t i = 0; i < channels; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
    // A request that arrived during this buffer has not been applied yet, so the published value
    // is left alone. For speed this matters most: setParameter has already published the new
    // speed, and the old one would overwrite it.
    if (seekRequest_.load() < 0)
        publishedPosition_.store(transport_->currentPosition());
    if (runRequest_.load() < 0)
        publishedRun_.store(transport_->playRequested());
    if (!speedChanged_.load())
        publishedSpeed_.store(pitch_->currentPitch());
}

// Called by the pitch stage for its input. A negative pitch reads the transport backwards, and
// zero counts as forwards. If 300 of 512 frames are read, the last 212 are silenced, but 300 is
// returned so the pitch stage knows how many are real.
uint32_t ZvAudioUnitStreamPlayer::supplyFrames(uint32_t frames, ZvBufferList* bufferList, Dsp::ZvDsp*) noexcept
{
    if (!transport_ || !pitch_ || !bufferList)
        return 0;
    transport_->setDirection(pitch_->currentPitch() < 0.0f ? -1 : 1);
    const uint32_t n = transport_->read(frames, bufferList, frames);
    if (n < frames)
        silenceList(bufferList, n, frames - n);
    return n;
}

// Happens while the transport is in use on the audio thread, so the end is only signalled here and
// trackEndNotifier_ takes it from there.
void ZvAudioUnitStreamPlayer::transportDidReachEnd()
{
    // Under the render lock: the cache stays while there is a transport (made before it, dropped
    // after it).
    trackEndNotifier_.signalTrackEnd(*transport_, cache_.get());
}

// Nothing is needed, since render publishes the transport's current position after each buffer.
void ZvAudioUnitStreamPlayer::transportDidJump(int64_t) {}

// ---- The worker's reports

void ZvAudioUnitStreamPlayer::streamStateChanged()
{
    propertyListeners().notify(this, kPropertySource, kZvAudioUnitScopeGlobal, 0);
}

// The cache learns the length before listeners hear of it. cacheMutex_ is released first, because
// a listener that asks for the length parameter takes the same lock. After a stop there is no
// cache, and only the listeners are told.
void ZvAudioUnitStreamPlayer::streamLengthChanged(uint64_t frames)
{
    {
        std::lock_guard guard(cacheMutex_);
        if (cache_)
            cache_->setDecodedLength(frames);
    }
    parameterListeners().notify(this, kParameterLength, kZvAudioUnitScopeGlobal, 0, static_cast<float>(frames));
}

// Blocks cached before the first frames were written may hold the files' earlier content, so they
// are dropped before the notification tells others that the source is ready.
void ZvAudioUnitStreamPlayer::streamFirstFramesWritten()
{
    {
        std::lock_guard guard(cacheMutex_);
        if (cache_)
            cache_->removeAllBlocks();
    }
    if (ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter())
        center->postNotificationName(loadReadyName_.get(), this, nullptr);
}

} // namespace Zelvora::AudioUnit
