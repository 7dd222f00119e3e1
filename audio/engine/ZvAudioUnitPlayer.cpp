// The deck player's structure: construction, properties, start and stop, loading, the beat
// grid and the callbacks of its transport, resampler and decode-ahead worker. Parameters,
// the input side and the render cycle are in the ZvAudioUnitPlayer<Aspect>.cpp files.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvDecoderCache.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/dsp/ZvPitch.h"
#include "audio/dsp/ZvTimeStretch.h"
#include "audio/engine/ZvAudioUnitBackgroundListener.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvChannelConfiguration.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace Zelvora::AudioUnit {

using Audio::ZvStreamDescription;

namespace {

std::atomic<const ZvAudioUnitPlayer::TrackReader*> gTrackReader{nullptr};

// The names and keys the player posts with, made on first use and kept for the process.
enum class PlayerString { loadReady, waveClear, waveAdd, waveCompleted, dataKey, numberKey, count };

ZvString* playerString(PlayerString which)
{
    static ZvObjectPtr<ZvString> strings[size_t(PlayerString::count)];
    static std::once_flag once;
    std::call_once(once, [] {
        const char* texts[] = {"ZvPlayerLoadReady", "ZvWaveDataClear", "ZvWaveDataAdd",
                               "ZvWaveDataCompleted", "ZvDataKey", "NumberKey"};
        for (size_t i = 0; i < size_t(PlayerString::count); ++i)
            strings[i] = ZvString::stringWithUTF8String(texts[i]);
    });
    return strings[size_t(which)].get();
}

ZvString* loadReadyName() { return playerString(PlayerString::loadReady); }
ZvString* waveClearName() { return playerString(PlayerString::waveClear); }
ZvString* waveAddName() { return playerString(PlayerString::waveAdd); }
ZvString* waveCompletedName() { return playerString(PlayerString::waveCompleted); }
ZvString* dataKey() { return playerString(PlayerString::dataKey); }
ZvString* numberKey() { return playerString(PlayerString::numberKey); }

// Frames per beat at `rate` for a positive tempo, fraction and all, limited to what a reported
// beat length can hold.
double beatFrames(uint32_t rate, float tempo)
{
    return std::min(double(rate) * 60.0 / double(tempo), double(std::numeric_limits<int32_t>::max()));
}

// The ratio that scales a grid word at the source rate into the unit's frames, held as a
// float as grids have always been converted.
float gridRatio(uint32_t unitRate, uint32_t sourceRate)
{
    return static_cast<float>(double(unitRate) / double(sourceRate));
}

// A grid word at the source rate in the unit's frames, without the lead-in. Only the end word 0
// lands on frame 0: a line on the track's first frame is stored as 1 and stays after the start
// at every rate, so an edited grid stores it as a line again.
double unitGridFrame(int64_t word, float ratio)
{
    const double frame = std::trunc(std::fabs(double(word)) * double(ratio));
    return word != 0 ? std::max(frame, 1.0) : frame;
}

// What a grid word says of its line: a half beat, a bar (a negative word; bars are beats), or
// the end word that closes the grid and is no line of it.
enum class GridMark : uint8_t { Line, Bar, End };

// The grid's beats: every other line, counted from the bar mark before each line (the first
// mark for the lines before it), so that a grid whose counting slips keeps its bars on beats.
// Null without a bar mark: then only the half beats are known. `found` gets the beats, which
// are followed by the 10 spare entries the search never reads.
int* beatLinesOf(const int* lines, const GridMark* marks, uint32_t count, uint32_t* found)
{
    *found = 0;
    const GridMark* first = std::find(marks, marks + count, GridMark::Bar);
    if (first == marks + count)
        return nullptr;
    auto* beats = static_cast<int*>(ZvCheckedCalloc(count + 10, sizeof(int), "ZvAudioUnitPlayer beat lines"));
    uint32_t bar = uint32_t(first - marks);
    for (uint32_t i = 0; i < count; ++i) {
        if (marks[i] == GridMark::Bar)
            bar = i;
        if (marks[i] != GridMark::End && (i > bar ? i - bar : bar - i) % 2 == 0)
            beats[(*found)++] = lines[i];
    }
    return beats;
}

void post(ZvString* name, ZvObject* sender, ZvDictionary* userInfo)
{
    if (ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter())
        center->postNotificationName(name, sender, userInfo);
}

void postWaveform(ZvString* name, ZvObject* sender, ZvMutableData* waveform, float samplesPerPoint)
{
    ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(2);
    if (waveform)
        info->setObjectForKey(waveform, dataKey());
    info->setObjectForKey(ZvNumber::numberWithFloat(samplesPerPoint, 3).get(), numberKey());
    post(name, sender, info.get());
}

} // namespace

const CLASSINFO* ZvAudioUnitPlayer::classInfo() const { return &classRecord; }

void ZvAudioUnitPlayer::setTrackReader(const TrackReader* reader) noexcept { gTrackReader.store(reader); }

ZvAudioUnitPlayer::ZvAudioUnitPlayer() = default;

ZvAudioUnitPlayer::~ZvAudioUnitPlayer()
{
    stop();
    removeTemporaryFiles();
    ZvAlignedFree(userValues_);
}

ZvAudioUnitPlayer* ZvAudioUnitPlayer::alloc()
{
    return ZvNew("ZvAudioUnitPlayer", [] { return new ZvAudioUnitPlayer; });
}

ZvAudioUnitPlayer* ZvAudioUnitPlayer::init()
{
    userValues_ = static_cast<uint32_t*>(ZvAlignedCalloc(kUserValueWords, sizeof(uint32_t)));
    if (!userValues_)
        ZvFatalOutOfMemory("ZvAudioUnitPlayer user values");
    beatGrid_ = ZvMutableData::dataWithCapacity(5000);
    gentleGainFrames_ = 0;
    format_ = Audio::kZvDefaultStreamDescription;
    trackPath_ = ZvString::string();
    ZvFileManager* files = ZvFileManager::defaultManager();
    ZvObjectPtr<ZvString> folder = files ? files->temporaryDirectory() : ZvObjectPtr<ZvString>();
    if (!folder)
        return ZvFailInit(this);
    ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String("zvktmp.raw");
    tempPath_ = folder->stringByAppendingPathComponent(name.get());
    if (!tempPath_ || !beatGrid_)
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvAudioUnitPlayer> ZvAudioUnitPlayer::playerUnit()
{
    return ZvObjectPtr<ZvAudioUnitPlayer>::adopt(alloc()->init());
}

void ZvAudioUnitPlayer::notifyProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    propertyListeners().notify(this, id, scope, element);
}

// ---- Properties

ZvObjectPtr<ZvObject>& ZvAudioUnitPlayer::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                      uint32_t element)
{
    // Never the render lock: a read that held it would cost a playing deck its buffer.
    if (id == PlayUnitProperty_FramesPerBeat) {
        float frames = 0.0f;
        getParameter(PlayUnitParameter_FramesPerBeat, kZvAudioUnitScopeGlobal, 0, &frames);
        value = ZvNumber::numberWithInt(int32_t(frames));
        return value;
    }
    std::unique_lock objects(objectsMutex_);
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        value = ZvNumber::numberWithInt(int32_t(format_.sampleRate));
        return value;
    case kZvAudioUnitPropertyStreamFormat:
        value = Audio::ZvAudioFormat::formatWithDescription(format_);
        return value;
    case kZvAudioUnitPropertyElementCount:
        if (scope == kZvAudioUnitScopeOutput)
            break;
        value = ZvNumber::numberWithInt(1);
        return value;
    case kZvAudioUnitPropertyChannelConfiguration: {
        if (scope != kZvAudioUnitScopeGlobal || element != 0 || !AUInChannelsKey() || !AUOutChannelsKey())
            break;
        value = channelConfiguration(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(2).get());
        return value;
    }
    case kZvAudioUnitPropertyRunning:
        if (scope == kZvAudioUnitScopeOutput)
            break;
        value = ZvNumber::numberWithBool(bool(cache_));
        return value;
    case PlayUnitProperty_TrackPath:
        value = trackPath_;
        return value;
    case PlayUnitProperty_StretchSlot:
        value = ZvNumber::numberWithInt(stretchSlot_);
        return value;
    case PlayUnitProperty_Track:
        value = track_;
        return value;
    case PlayUnitProperty_WaveformResolution:
        value = ZvNumber::numberWithFloat(samplesPerPoint_.load(), 3);
        return value;
    case PlayUnitProperty_ClockUnit:
        value = clock_;
        return value;
    case PlayUnitProperty_MixOutLead:
        value = ZvNumber::numberWithFloat(mixOutLead_.load(), 2);
        return value;
    case PlayUnitProperty_TempPath:
        value = tempPath_;
        return value;
    case PlayUnitProperty_Bpm:
        value = ZvNumber::numberWithFloat(bpm_.load(), 3);
        return value;
    case PlayUnitProperty_TrackLength: {
        const uint32_t source = sourceRate_.load();
        const int32_t length = trackLength_.load();
        if (source != 0 && format_.sampleRate != 0)
            value = ZvNumber::numberWithFloat(
                static_cast<float>(double(length) * double(format_.sampleRate) / double(source)), 1);
        else
            value = ZvNumber::numberWithInt(length);
        return value;
    }
    case PlayUnitProperty_ExpectedLength:
        value = ZvNumber::numberWithFloat(decompressor_ ? decompressor_->expectedLength() : 0.0f, 1);
        return value;
    case PlayUnitProperty_BeatGrid:
        value = beatGrid_;
        return value;
    case PlayUnitProperty_BeatGridRate:
        value = ZvNumber::numberWithUnsignedInt(sourceRate_.load());
        return value;
    default:
        break;
    }
    objects.unlock();
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitPlayer::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    auto* number = dynamic_cast<ZvNumber*>(value);
    switch (id) {
    case kZvAudioUnitPropertySampleRate: {
        if (scope != kZvAudioUnitScopeOutput || element != 0 || !number)
            return ZvAudioUnit::setProperty(id, scope, element, value);
        const uint32_t rate = number->unsignedIntValue();
        {
            Lock guard(renderLock_);
            std::lock_guard objects(objectsMutex_);
            if (cache_ && rate != format_.sampleRate)
                return false;
            format_.sampleRate = rate;
        }
        notifyProperty(kZvAudioUnitPropertySampleRate, scope, element);
        return true;
    }
    case kZvAudioUnitPropertyMaximumFrames: {
        Lock guard(renderLock_);
        bufferSizeChanged_ = true;
        return true;
    }
    case PlayUnitProperty_TrackPath:
        loadPath(dynamic_cast<ZvString*>(value));
        return true;
    case PlayUnitProperty_StretchSlot: {
        Lock guard(renderLock_);
        std::lock_guard objects(objectsMutex_);
        stretchSlot_ = number ? number->intValue() : 0;
        staggerCounter_ = -stretchSlot_;
        return true;
    }
    case PlayUnitProperty_Track: {
        std::lock_guard objects(objectsMutex_);
        track_ = ZvObjectPtr<ZvObject>(value);
        return true;
    }
    case PlayUnitProperty_WaveformResolution:
        samplesPerPoint_.store(number ? number->floatValue() : 0.0f);
        notifyProperty(id, scope, element);
        return true;
    case PlayUnitProperty_ClockUnit: {
        {
            Lock guard(renderLock_);
            if (cache_ || syncToMaster_)
                return false;
            std::lock_guard objects(objectsMutex_);
            clock_ = ZvObjectPtr<ZvAudioUnit>(dynamic_cast<ZvAudioUnit*>(value));
            clockTime_ = dynamic_cast<ZvAudioUnitClock*>(value);
            clockElement_ = clock_ ? int32_t(element) : -1;
        }
        notifyProperty(id, scope, element);
        return true;
    }
    case PlayUnitProperty_MixOutLead:
        mixOutLead_.store(number ? number->floatValue() : 0.0f);
        return true;
    case PlayUnitProperty_TempPath: {
        {
            std::lock_guard objects(objectsMutex_);
            auto* path = dynamic_cast<ZvString*>(value);
            if (cache_ || !path)
                return false;
            tempPath_ = ZvString::stringWithString(path);
        }
        notifyProperty(id, scope, element);
        return true;
    }
    case PlayUnitProperty_Bpm: {
        if (!number) {
            bpm_.store(0.0f);
            return true;
        }
        const float tempo = number->floatValue();
        {
            Lock guard(renderLock_);
            bpm_.store(tempo);
            // No tempo, no beat: a beat length kept from the previous track would move beat
            // jumps and loops by that track's beats.
            if (transport_)
                transport_->setBeatLength(tempo > 0.0f ? beatFrames(format_.sampleRate, tempo) : 0);
            publishParameters();
        }
        notifyProperty(id, scope, element);
        return true;
    }
    case PlayUnitProperty_TrackLength:
        trackLength_.store(number ? number->intValue() : 0);
        notifyProperty(id, scope, element);
        return true;
    case PlayUnitProperty_BeatGrid: {
        ZvObjectPtr<ZvMutableData> grid = ZvMutableData::dataWithCapacity(5000);
        if (auto* data = dynamic_cast<ZvData*>(value))
            grid->appendBytes(data->bytes(), data->length());
        const uint32_t source = sourceRate_.load();
        if (grid->length() < sizeof(int32_t))
            clearTransportGrid();
        else if (source != 0)
            installBeatGrid(grid.get(), source);
        std::lock_guard objects(objectsMutex_);
        beatGrid_ = std::move(grid);
        return true;
    }
    case PlayUnitProperty_BeatGridInPlace: {
        auto* data = dynamic_cast<ZvMutableData*>(value);
        if (data && data->length() < sizeof(int32_t))
            clearTransportGrid();
        else if (data)
            installBeatGrid(data, sourceRate_.load());
        return true;
    }
    default:
        break;
    }
    return ZvAudioUnit::setProperty(id, scope, element, value);
}

// ---- Loading and the beat grid

void ZvAudioUnitPlayer::loadPath(const ZvString* path)
{
    ZvObjectPtr<ZvString> kept = path ? ZvString::stringWithString(path) : ZvString::string();
    ZvObjectPtr<ZvDecompressor> worker;
    ZvObjectPtr<ZvString> rawPath;
    ZvStreamDescription format{};
    int32_t element = -1;
    {
        // Not the render lock: nothing here is the render's, and the clock takes single stores.
        std::lock_guard objects(objectsMutex_);
        trackPath_ = kept;
        if (clockElement_ >= 0 && clock_)
            clock_->setParameter(ZvAudioUnitClock::kParameterUserValue, kZvAudioUnitScopeGlobal,
                                 uint32_t(clockElement_), 0.0f);
        bpm_.store(0.0f);
        trackLength_.store(0);
        sourceRate_.store(0);
        worker = decompressor_;
        rawPath = tempPath_;
        format = format_;
        element = clockElement_;
    }
    if (worker)
        worker->loadFile(kept.get(), rawPath.get(), format, reinterpret_cast<uintptr_t>(userValues_), element,
                         samplesPerPoint_.load());
}

void ZvAudioUnitPlayer::installBeatGrid(ZvMutableData* data, uint32_t sourceRate)
{
    if (!data || !ready_.load() || data->length() < sizeof(int32_t))
        return;
    if (sourceRate == 0) {
        clearTransportGrid();
        return;
    }
    const uint32_t count = data->length() / sizeof(int32_t);
    const float ratio = gridRatio(format_.sampleRate, sourceRate);
    // Built here, off the audio thread; only the hand-over happens under the render lock.
    auto* grid = static_cast<int*>(ZvCheckedCalloc(count + 10, sizeof(int), "ZvAudioUnitPlayer beat grid"));
    auto* words = reinterpret_cast<int32_t*>(data->mutableBytes());
    auto* marks = static_cast<GridMark*>(ZvCheckedCalloc(count + 1, sizeof(GridMark), "ZvAudioUnitPlayer grid marks"));
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t word;
        std::memcpy(&word, words + i, sizeof(word));
        const double scaled = unitGridFrame(word, ratio) + kLeadInFrames;
        // A word that no longer fits a frame position is not a beat of this track.
        if (!(scaled <= double(std::numeric_limits<int32_t>::max())))
            continue;
        const auto frame = static_cast<int32_t>(scaled);
        std::memcpy(words + kept, &frame, sizeof(frame));
        marks[kept] = word == 0 ? GridMark::End : word < 0 ? GridMark::Bar : GridMark::Line;
        grid[kept++] = frame;
    }
    data->setLength(kept * uint32_t(sizeof(int32_t)));
    std::vector<uint8_t> bars(kept);
    for (uint32_t i = 0; i < kept; ++i)
        bars[i] = marks[i] == GridMark::Bar ? 1 : 0;
    uint32_t beatCount = 0;
    int* beats = beatLinesOf(grid, marks, kept, &beatCount);
    std::free(marks);
    beatCount += 10;
    handOverGrid(std::make_unique<GridArrays>(grid, kept + 10, beats, beatCount), std::move(bars));
}

ZvAudioUnitPlayer::GridArrays::GridArrays(int* lines, uint32_t lineCount, int* beatLines, uint32_t beatLineCount)
    : halfBeats(lines), halfBeatCount(lineCount), beats(beatLines), beatCount(beatLines ? beatLineCount : 0)
{
    // An empty grid still has a block of its own: the transport would allocate one for null.
    if (!halfBeats) {
        halfBeats = static_cast<int*>(ZvCheckedCalloc(1, sizeof(int), "ZvAudioUnitPlayer empty grid"));
        halfBeatCount = 0;
    }
    if (!beats)
        beats = static_cast<int*>(ZvCheckedCalloc(1, sizeof(int), "ZvAudioUnitPlayer empty beats"));
}

ZvAudioUnitPlayer::GridArrays::~GridArrays()
{
    std::free(halfBeats);
    std::free(beats);
}

void ZvAudioUnitPlayer::handOverGrid(std::unique_ptr<GridArrays> grid, std::vector<uint8_t> bars)
{
    std::lock_guard writer(gridWriterMutex_);
    if (!ready_.load())
        return;
    gridHandOver_ = grid.release();
    if (lockHolder_ == this) {
        // This thread holds the render lock already: the render cannot be waited for.
        applyRequests();
        takeHandedOverGrid();
        publishParameters();
    } else if (enqueueRequest(kGridHandOverRequest, 0, 0.0f)) {
        // Queued like a set, so that it applies in order with the sets around it; a render that
        // is not running is stood in for by awaitRequests, under the render lock.
        awaitRequests();
    }
    // The grid replaced (or this one, when the unit stopped first), freed on this thread.
    grid.reset(std::exchange(gridHandOver_, nullptr));
    keepBarMarks(std::move(bars));
}

void ZvAudioUnitPlayer::takeHandedOverGrid() noexcept
{
    if (!transport_ || !gridHandOver_)
        return;
    GridArrays* next = gridHandOver_;
    // Not owned by the transport, so that it frees nothing here; the writer frees the old ones.
    transport_->beatPositions().adopt(next->halfBeats, next->halfBeatCount, false);
    transport_->beatLines().adopt(next->beats, next->beatCount, false);
    gridHandOver_ = installedGrid_.release();
    installedGrid_.reset(next);
}

ZvObjectPtr<ZvMutableData> ZvAudioUnitPlayer::sourceGridFrames(const ZvData* unitFrames) const
{
    ZvObjectPtr<ZvMutableData> words = ZvMutableData::dataWithData(unitFrames ? unitFrames : ZvData::data().get());
    const uint32_t source = sourceRate_.load();
    if (source == 0 || format_.sampleRate == 0)
        return words;
    const float ratio = gridRatio(format_.sampleRate, source);
    const uint32_t count = words->length() / sizeof(int32_t);
    std::vector<uint8_t> bars;
    {
        std::lock_guard hold(barMarksMutex_);
        bars = barMarks_;
    }
    // A grid of another number of lines is not the installed one edited: it takes no marks.
    if (bars.size() != count)
        bars.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t word;
        std::memcpy(&word, words->bytes() + size_t(i) * sizeof(word), sizeof(word));
        const auto target = double(std::llabs(int64_t(word)));
        // The conversion truncates, so the nearest source frame is one of a few around the
        // exact quotient; the one that lands nearest wins, the quotient's rounding on a tie.
        const double exact = target / double(ratio);
        auto best = int64_t(std::llround(exact));
        double bestMiss = std::fabs(unitGridFrame(best, ratio) - target);
        for (auto candidate = int64_t(std::floor(exact)) - 1; candidate <= int64_t(std::ceil(exact)) + 1; ++candidate) {
            const double miss = std::fabs(unitGridFrame(candidate, ratio) - target);
            if (candidate >= 0 && miss < bestMiss) {
                best = candidate;
                bestMiss = miss;
            }
        }
        const auto frame = int32_t(std::min<int64_t>(best, std::numeric_limits<int32_t>::max()));
        const int32_t kept = word < 0 || bars[i] != 0 ? -frame : frame;
        std::memcpy(words->mutableBytes() + size_t(i) * sizeof(kept), &kept, sizeof(kept));
    }
    return words;
}

void ZvAudioUnitPlayer::clearTransportGrid()
{
    handOverGrid(std::make_unique<GridArrays>(nullptr, 0, nullptr, 0), {});
}

void ZvAudioUnitPlayer::keepBarMarks(std::vector<uint8_t> bars)
{
    std::lock_guard hold(barMarksMutex_);
    barMarks_.swap(bars);
}

void ZvAudioUnitPlayer::reportEffectiveTempo()
{
    const float stretch = tsEnabled_ ? tempo_ : 1.0f;
    reportTempo(bpm_.load() * pitchValue_ * stretch);
}

void ZvAudioUnitPlayer::reportTempoWithJogSpeed()
{
    const float stretch = tsEnabled_ ? baseTempo_ * tempo_ : 1.0f;
    reportTempo(bpm_.load() * jogSpeed_ * pitchValue_ * stretch);
}

void ZvAudioUnitPlayer::reportTempo(float bpm)
{
    if (!clock_ || clockElement_ < 0)
        return;
    clock_->setParameter(ZvAudioUnitClock::kParameterUserValue, kZvAudioUnitScopeGlobal, uint32_t(clockElement_), bpm);
}

// ---- Start and stop

bool ZvAudioUnitPlayer::start()
{
    using namespace Codecs;
    {
        Lock guard(renderLock_);
        if (cache_)
            return false;
    }
    // Made without the render lock: the worker's first callbacks take it.
    ZvObjectPtr<ZvDecompressor> worker = ZvObjectPtr<ZvDecompressor>::adopt(ZvDecompressor::alloc()->initWithDelegate(this));
    if (!worker)
        return false;

    std::srand(static_cast<unsigned>(std::fmod(ZvTimeNow() * 1000.0, 4294967296.0)));
    for (uint32_t i = 0; i < kUserValueWords / 2; ++i) {
        const auto a = static_cast<uint32_t>(std::rand());
        const auto b = static_cast<uint32_t>(std::rand());
        userValues_[i] = a * b;
    }
    std::memcpy(userValues_ + kUserValueWords / 2, userValues_, kUserValueWords / 2 * sizeof(uint32_t));
    const uint64_t table = reinterpret_cast<uintptr_t>(userValues_);

    ZvStreamDescription format{};
    ZvObjectPtr<ZvString> rawPath;
    {
        Lock guard(renderLock_);
        std::lock_guard objects(objectsMutex_);
        decompressor_ = worker;
        format = format_;
        rawPath = tempPath_;
    }
    {
        // Empty per-channel files, so the cache has something to open.
        ZvObjectPtr<ZvMutableDictionary> options = ZvMutableDictionary::dictionaryWithCapacity(8);
        options->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvEncoderIsFloat);
        options->setObjectForKey(ZvNumber::numberWithInt(int32_t(format.sampleRate)).get(), ZvEncoderSampleRate);
        options->setObjectForKey(ZvNumber::numberWithInt(32).get(), ZvEncoderSampleSize);
        options->setObjectForKey(ZvNumber::numberWithInt(int32_t(format.channelsPerFrame)).get(), ZvEncoderChannels);
        options->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvEncoderIsNonInterleaved);
        options->setObjectForKey(ZvNumber::numberWithUnsignedLongLong(table).get(), ZvEncoderUserValue);
        ZvObjectPtr<ZvEncoder> writer = ZvEncoder::encoderWithType(rawPath.get(), 4, options.get());
    }
    loadPath(ZvString::string().get());

    ZvObjectPtr<ZvDictionary> cacheOptions = ZvDictionary::dictionaryWithObjectForKey(
        ZvNumber::numberWithUnsignedLongLong(table).get(), ZvDecoderUserValue);
    ZvObjectPtr<ZvDecoderCache> cache =
        ZvDecoderCache::decoderCacheWithPath(rawPath.get(), format, cacheOptions.get(), 1000000, 50000);
    if (!cache)
        return false;
    endNotifier_.start(this);
    Lock guard(renderLock_);
    {
        std::lock_guard objects(objectsMutex_);
        cache_ = cache;
    }
    started_.store(true);
    transport_ = Audio::ZvTransport::transportWithDecoder(cache_.get(), this);
    if (!transport_)
        return false;
    inputList_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    sliceView_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    stretchOutput_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    stretchTail_ = Audio::ZvAudioBuffers::buffersWithFormat(format, kTailFrames);
    tailPosition_ = kTailFrames;
    pitch_ = Dsp::ZvPitch::pitchWithFormat(format, true, this);
    if (!inputList_ || !sliceView_ || !stretchOutput_ || !stretchTail_ || !pitch_)
        return false;
    pitch_->setDelegate(this);
    stretchData_.setLength(0);
    hqStretch_ = Dsp::ZvHqTimeStretch::timeStretchWithFormat(format);
    stretch_ = Dsp::ZvTimeStretch::timeStretchWithFormat(format);
    if (!hqStretch_ || !stretch_)
        return false;
    hqStretch_->setDelegate(this);
    stretch_->setDelegate(this);
    stretchData_.setLength(format.channelsPerFrame);
    std::memset(stretchData_.data(), 0, sizeof(TSDATA) * format.channelsPerFrame);
    bufferSizeChanged_ = true;
    tsRunning_ = false;
    speedHandover_ = false;
    resetPending_ = false;
    // The unit's quantize switch outlives stops and starts; a new transport takes it over.
    transport_->setQuantizeDisabled(quantizeDisabled_);
    // The transport's grid points into the unit's arrays from the start, so that the render
    // taking a new grid frees nothing.
    installedGrid_ = std::make_unique<GridArrays>(nullptr, 0, nullptr, 0);
    transport_->beatPositions().adopt(installedGrid_->halfBeats, 0, false);
    transport_->beatLines().adopt(installedGrid_->beats, 0, false);
    ready_.store(true);
    publishParameters();
    return true;
}

void ZvAudioUnitPlayer::releaseRenderObjects()
{
    // Under the render lock; the objects go on this thread, never the audio thread.
    stretch_ = nullptr;
    hqStretch_ = nullptr;
    pitch_ = nullptr;
    inputList_ = nullptr;
    sliceView_ = nullptr;
    stretchOutput_ = nullptr;
    stretchTail_ = nullptr;
    transport_ = nullptr;
    installedGrid_ = nullptr;
    tsRunning_ = false;
}

bool ZvAudioUnitPlayer::stop()
{
    ZvObjectPtr<ZvDecompressor> worker;
    ZvObjectPtr<Codecs::ZvDecoderCache> cache;
    {
        Lock guard(renderLock_);
        if (!cache_ && !decompressor_)
            return false;
        // Requests made before the stop still reach the unit (and the transport they were for).
        const ZvAudioUnitPlayer* outerHolder = lockHolder_;
        lockHolder_ = this;
        applyRequests();
        lockHolder_ = outerHolder;
        std::lock_guard objects(objectsMutex_);
        worker = std::move(decompressor_);
        cache = cache_;
    }
    // The worker's callbacks take the render lock: it is stopped without holding it.
    if (worker)
        worker->stop();
    {
        Lock guard(renderLock_);
        ready_.store(false);
        releaseRenderObjects();
        {
            std::lock_guard objects(objectsMutex_);
            cache_ = nullptr;
        }
        started_.store(false);
        publishParameters();
    }
    if (cache)
        cache->stopWorker();
    endNotifier_.stop();
    return bool(cache);
}

void ZvAudioUnitPlayer::removeTemporaryFiles()
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!files || !tempPath_)
        return;
    // Every channel file a writer may have made, whatever the channel count was.
    for (uint32_t channel = 0; channel < Codecs::kZvRawMaxChannels; ++channel) {
        ZvObjectPtr<ZvString> path = Codecs::rawChannelPath(tempPath_.get(), channel);
        if (path && files->fileExistsAtPath(path.get()))
            files->removeFileAtPath(path.get());
    }
}

bool ZvAudioUnitPlayer::setDelegate(ZvAudioUnitBackgroundListener* delegate)
{
    ZvAudioUnitBackgroundListener* none = nullptr;
    return delegate_.compare_exchange_strong(none, delegate);
}

// ---- Transport and resampler callbacks (audio thread)

void ZvAudioUnitPlayer::transportDidReachEnd() { endNotifier_.signalTrackEnd(*transport_, cache_.get()); }

void ZvAudioUnitPlayer::transportDidJump(int64_t) {}

void ZvAudioUnitPlayer::pitchRampStarted(Dsp::ZvPitch* pitch) noexcept
{
    if (pitch->fadeStep() >= 0.0f && transport_)
        transport_->setPlaying(true, false);
}

void ZvAudioUnitPlayer::pitchRampFinished(Dsp::ZvPitch* pitch) noexcept
{
    if (pitch->fadeLevel() > 0.0f)
        return;
    if (transport_)
        transport_->setPlaying(false, true);
    if (tsRunning_) {
        // The deck stands where it was heard last, and starts again from there.
        if (stretchPrimed_ && transport_)
            transport_->setPendingPosition(heardPosition());
        if (Dsp::ZvTimeStretchBase* stretcher = selectedStretcher())
            stretcher->reset();
        resetStretchRecords();
    }
    // The brake has brought the sound to silence: nothing is left to fade out.
    tailPosition_ = kTailFrames;
}

// ---- Decode-ahead worker callbacks (worker thread)

void ZvAudioUnitPlayer::decompressorStateChanged() { notifyProperty(PlayUnitProperty_TrackPath, 0, 0); }

void ZvAudioUnitPlayer::decompressorLengthChanged(uint64_t frames)
{
    ZvObjectPtr<Codecs::ZvDecoderCache> cache;
    ZvObjectPtr<ZvDecompressor> worker;
    {
        // Not the render lock: the deck may be playing the track, and a render that finds the
        // lock taken plays silence.
        std::lock_guard objects(objectsMutex_);
        cache = cache_;
        worker = decompressor_;
    }
    // The expected length counts the track alone, the files also hold the silent lead-in; the
    // cache takes a length short of what it has read for files that were cut and drops its
    // window, so the lead-in is added to every report but the final count of frames written.
    uint64_t length = frames;
    if (frames != 0 && worker && frames != worker->framesWritten())
        length = frames + uint64_t(kLeadInFrames);
    if (cache)
        cache->setDecodedLength(length);
    notifyProperty(PlayUnitProperty_ExpectedLength, 0, 0);
}

void ZvAudioUnitPlayer::decompressorWillLoad() { post(waveClearName(), this, nullptr); }

void ZvAudioUnitPlayer::decompressorWaveformAdded(ZvMutableData* waveform, float samplesPerPoint)
{
    postWaveform(waveAddName(), this, waveform, samplesPerPoint);
}

void ZvAudioUnitPlayer::decompressorWaveformCompleted(ZvMutableData* waveform, float samplesPerPoint)
{
    ZvObjectPtr<ZvDecompressor> worker;
    {
        std::lock_guard objects(objectsMutex_);
        worker = decompressor_;
    }
    if (worker)
        trackLength_.store(static_cast<int32_t>(std::min(worker->decodedLength(), double(INT32_MAX))));
    notifyProperty(PlayUnitProperty_TrackLength, 0, 0);
    postWaveform(waveCompletedName(), this, waveform, samplesPerPoint);
}

void ZvAudioUnitPlayer::decompressorFirstFramesWritten(int32_t)
{
    ZvObjectPtr<Codecs::ZvDecoderCache> cache;
    {
        std::lock_guard objects(objectsMutex_);
        cache = cache_;
    }
    if (cache)
        cache->removeAllBlocks();
    post(loadReadyName(), this, nullptr);
}

void ZvAudioUnitPlayer::decompressorDidOpenSource(int32_t sourceRate, float samplesPerPoint)
{
    if (samplesPerPoint > 384.0f)
        samplesPerPoint_.store(samplesPerPoint);
    sourceRate_.store(uint32_t(std::max(sourceRate, 0)));

    ZvObjectPtr<ZvMutableData> grid = ZvMutableData::dataWithCapacity(5000);
    float bpm = 0.0f;
    int32_t length = 0;
    ZvObjectPtr<ZvObject> track;
    {
        std::lock_guard objects(objectsMutex_);
        track = track_;
    }
    const TrackReader* reader = gTrackReader.load();
    if (track && reader) {
        if (reader->beatGrid) {
            if (ZvObjectPtr<ZvData> data = reader->beatGrid(track.get()))
                grid->appendBytes(data->bytes(), data->length());
        }
        bpm = reader->bpm ? reader->bpm(track.get()) : 0.0f;
        length = reader->lengthInFrames ? reader->lengthInFrames(track.get()) : 0;
    }
    bool hasTransport = false;
    {
        Lock guard(renderLock_);
        bpm_.store(bpm);
        trackLength_.store(length);
        hasTransport = bool(transport_);
        // The record's tempo gives the beat, as a tempo set on the unit does.
        if (hasTransport)
            transport_->setBeatLength(bpm > 0.0f ? beatFrames(format_.sampleRate, bpm) : 0);
        if (bpm != 0.0f && hasTransport)
            reportTempoWithJogSpeed();
    }
    // A track without a grid must not snap to the grid of the track before it.
    if (grid->length() < sizeof(int32_t) && hasTransport)
        clearTransportGrid();
    if (grid->length() > 0 && hasTransport) {
        if (sourceRate == 0) {
            clearTransportGrid();
            std::lock_guard objects(objectsMutex_);
            beatGrid_ = std::move(grid);
            return;
        }
        installBeatGrid(grid.get(), uint32_t(sourceRate));
    }
    {
        std::lock_guard objects(objectsMutex_);
        beatGrid_ = std::move(grid);
    }
    notifyProperty(PlayUnitProperty_BeatGrid, 0, 0);
}

void ZvAudioUnitPlayer::decompressorThreadWillStart()
{
    if (ZvAudioUnitBackgroundListener* delegate = delegate_.load())
        delegate->audioUnitBackgroundThreadWillStart(this);
}

void ZvAudioUnitPlayer::decompressorThreadDidFinish()
{
    if (ZvAudioUnitBackgroundListener* delegate = delegate_.load())
        delegate->audioUnitBackgroundThreadDidFinish(this);
}

ZvData* ZvAudioUnitPlayer::decompressorBeatGridData()
{
    // The worker copies it at once; the unit's own object may be replaced meanwhile by 4011.
    std::lock_guard objects(objectsMutex_);
    workerGrid_ = beatGrid_;
    return workerGrid_.get();
}

} // namespace Zelvora::AudioUnit
