/*
 * Runs one ASIO driver as a soundcard back end. Initialisation loads the driver named in the
 * dictionary, has it create its buffers and builds the buffer lists handed to the delegate;
 * `initializeStatics` must have run before that. On each buffer switch the driver calls
 * `bufferSwitch` or `bufferSwitchTimeInfo`, which find the object through a file-wide pointer, aim
 * the lists at the current half of the driver's memory and call the delegate's render on the
 * driver's thread. Log lines earned there are only counted, and a separate reporter thread writes
 * them. `stopped_` decides whether a switch renders at all.
 */
#include "audio/engine/ZvSoundcardAsio.h"

#include "audio/engine/ZvAsioHost.h"
#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformCodePage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>

namespace Zelvora::Soundcard {

using Audio::ZvStreamDescription;

namespace {

// The driver's callbacks are plain static functions with no object argument, so this pointer is
// how they reach the back end. It is set early in `initWithDevice` and cleared in the destructor;
// a callback that finds it null does nothing.
std::atomic<ZvSoundcardAsio*> currentBackEnd{nullptr};

// The record every initialiser reuses.
Platform::AsioDriverInfo driverInfo{};

// Switch counters; they count only while the console log is on.
std::atomic<int32_t> timeInfoRunCounter{0};
std::atomic<int32_t> switchRunCounter{0};

// The console lines the driver thread has earned since the reporter last wrote, counted per
// line; the reporter writes them in this order. The driver thread only counts: writing a line
// means files.
enum ReportLine : uint32_t {
    // The enumerators index both `pendingReports` and `kReportLines`, so a new line needs its
    // entry in the table at the same position.
    kReportSwitchRunning,
    kReportSamplePositionFailed,
    kReportPass1,
    kReportPass2,
    kReportPass3,
    kReportError1,
    kReportPass4,
    kReportPass5,
    kReportPass6,
    kReportLineCount,
};
std::atomic<uint32_t> pendingReports[kReportLineCount];
// The error code of the latest failed sample position query, kept beside the counters because a
// count alone cannot carry it. If several failures wait for one write, they are all printed with
// this last code.
std::atomic<int32_t> samplePositionError{0};

constexpr const char16_t* kReportLines[kReportLineCount] = {
    u"ASIO running OK:(BufferSwitch)",
    nullptr, // formatted with the error
    u"ASIO running OK (pass 1):(BufferSwitchTimeInfo)",
    u"ASIO running OK (pass 2):(BufferSwitchTimeInfo)",
    u"ASIO running OK (pass 3):(BufferSwitchTimeInfo)",
    u"ASIO Error 1: BufferSwitchTimeInfo",
    u"ASIO running OK (pass 4):(BufferSwitchTimeInfo)",
    u"ASIO running OK (pass 5):(BufferSwitchTimeInfo)",
    u"ASIO running OK (pass 6):(BufferSwitchTimeInfo)",
};

// Relaxed order is enough here: the flag only decides whether to count, and no other data is
// published through it.
bool logging() noexcept
{
    return ZvConsoleLogEnabled.load(std::memory_order_relaxed);
}

void report(ReportLine line) noexcept
{
    // The release pairs with the acquire exchange in `writeReports`, so whatever the driver thread
    // stored before counting, such as the position error, is visible when the line is written.
    pendingReports[line].fetch_add(1, std::memory_order_release);
}

// Takes all counts first, then prints them round by round instead of line by line. With pass 1
// counted twice and pass 2 once, round 0 prints pass 1 and pass 2, and round 1 prints pass 1
// again.
void writeReports() noexcept
{
    // Lines of one switch come out together, in the order the switch earned them.
    uint32_t counts[kReportLineCount];
    uint32_t rounds = 0;
    for (uint32_t i = 0; i < kReportLineCount; ++i) {
        // Reading and zeroing in one step means that a count added by the driver thread meanwhile
        // is kept for the next write rather than lost.
        counts[i] = pendingReports[i].exchange(0, std::memory_order_acquire);
        rounds = std::max(rounds, counts[i]);
    }
    for (uint32_t round = 0; round < rounds; ++round) {
        for (uint32_t i = 0; i < kReportLineCount; ++i) {
            if (counts[i] <= round)
                continue;
            // The null entry in the table marks the one line that needs formatting; it must stay
            // the sample position entry, since the other branch prints that text.
            if (kReportLines[i]) {
                ZvConsoleLog(ZvString::stringWithWideChars(kReportLines[i]).get());
            } else {
                ZvConsoleLog(ZvString::stringWithFormat(u"Error Asio:BufferSwitch,ASIOGetSamplePosition failed:(%08X)",
                                                        samplePositionError.load())
                                 .get());
            }
        }
    }
}

void logText(const char16_t* text)
{
    ZvConsoleLog(ZvString::stringWithWideChars(text).get());
}

template <class... Args>
void logFormat(const char16_t* format, const Args&... args)
{
    ZvConsoleLog(ZvString::stringWithFormat(format, args...).get());
}

// Builds the three-entry dictionary shared by the listing and `deviceDictionary`. The driver's
// name serves as both the display name and the id, and `initWithDevice` later hands that id to the
// host to load the driver.
ZvObjectPtr<ZvDictionary> deviceFor(const ZvString* name)
{
    ZvObjectPtr<ZvNumber> type = ZvNumber::numberWithInt(int32_t(kZvDriverTypeAsio));
    ZvObjectPtr<ZvString> nameKey = ZvString::stringWithWideChars(kZvDriverNameKey);
    ZvObjectPtr<ZvString> idKey = ZvString::stringWithWideChars(kZvDriverIdKey);
    ZvObjectPtr<ZvString> typeKey = ZvString::stringWithWideChars(kZvDriverTypeKey);
    ZvObject* objects[] = {const_cast<ZvString*>(name), const_cast<ZvString*>(name), type.get()};
    ZvObject* keys[] = {nameKey.get(), idKey.get(), typeKey.get()};
    return ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 3);
}

} // namespace

const CLASSINFO* ZvSoundcardAsio::classInfo() const
{
    return &classRecord;
}

// Must run before a back end is opened, because `initWithDevice` gives up while the host has no
// driver list. A list that already exists is left alone, so a repeated call does no further
// loading.
void ZvSoundcardAsio::initializeStatics()
{
    if (!ZvAsioHost::driverList())
        ZvAsioHost::loadDriver("");
}

void ZvSoundcardAsio::releaseStatics()
{
    ZvAsioHost::destroyDriverList();
}

ZvObjectPtr<ZvDictionary> ZvSoundcardAsio::availableDevices()
{
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(10);
    ZvAsioDriverList* list = ZvAsioHost::driverList();
    int32_t count = list ? list->driverCount() : 0;
    if (count > 0) {
        // Each name gets 33 zeroed bytes while the host is told 32, so the last byte stays zero
        // and ends the text even if a name fills all 32.
        std::vector<std::array<char, 33>> names(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            names[size_t(i)].fill(0);
            list->driverName(i, names[size_t(i)].data(), 32);
            ZvObjectPtr<ZvString> name = ZvString::stringWithFormat(u"%s", names[size_t(i)].data());
            ZvObjectPtr<ZvDictionary> device = name ? deviceFor(name.get()) : nullptr;
            // Keyed by name, so two drivers reporting the same name leave one entry. An entry
            // whose name or dictionary could not be made is skipped, not treated as a failure of
            // the listing.
            if (name && device)
                devices->setObjectForKey(device.get(), name.get());
        }
    }
    return devices;
}

ZvSoundcardAsio* ZvSoundcardAsio::alloc()
{
    return ZvNew("ZvSoundcardAsio::alloc", [] { return new ZvSoundcardAsio; });
}

// Opens the driver in a fixed order: load, initialise, query sizes and channels, create buffers,
// read channel formats, settle the rate, then build the lists. Each step relies on the ones before
// it, and a failing one logs its reason and ends through `ZvFailInit`. An unknown sample type is
// only logged, and its channel gets a size of zero.
ZvSoundcardAsio* ZvSoundcardAsio::initWithDevice(const ZvDictionary* device, int64_t ownerWindow)
{
    auto fail = [this](const char16_t* text) {
        logText(text);
        return ZvFailInit(this);
    };
    // The record is shared by successive initialisations, so it is wiped first to keep one
    // driver's answers from leaking into the next attempt.
    std::memset(&driverInfo, 0, sizeof driverInfo);
    driverInfo.version = 2;
    logText(u"Initialising ASIO...");
    if (!device || !ownerWindow)
        return fail(u"Error Asio: DriverId or lpSysRef missing");
    if (!ZvAsioHost::driverList())
        return fail(u"Error Asio: Initialize has never been called");

    currentBackEnd.store(this, std::memory_order_release);
    ownsDriver_ = true;
    ZvObject* idObject = device->objectForKey(ZvString::stringWithWideChars(kZvDriverIdKey).get());
    if (!idObject || !idObject->isKindOfClass(&ZvString::classRecord))
        return fail(u"Error Asio: Could not find driver id");

    driverInfo.systemReference = ownerWindow;
    // The host takes the driver name as narrow text, so the id is converted to the ANSI code page
    // first.
    ZvObjectPtr<ZvData> idBytes = static_cast<ZvString*>(idObject)->dataUsingEncoding(Platform::kAnsiCodePage, true);
    std::string id = idBytes ? std::string(reinterpret_cast<const char*>(idBytes->bytes()), idBytes->length()) : std::string();
    // Reassigning from the C string cuts the text at its first null byte, so `length()` agrees
    // with what the host reads through `c_str()`.
    id = id.c_str();
    if (!ZvAsioHost::loadDriver(id.c_str()))
        return fail(u"Error Asio: Could not load driver");

    int32_t result = ZvAsioHost::initDriver(&driverInfo);
    if (result != 0) {
        logFormat(u"Error Asio: Could not init driver id:(%08X)", result);
        return ZvFailInit(this);
    }

    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    result = ZvAsioHost::bufferSizes(&minimum, &maximum, &preferred, &granularity);
    if (result != 0) {
        logFormat(u"Error Asio: Error Asio: Could not get buffersize:(%08X)", result);
        return ZvFailInit(this);
    }
    bufferFrames_ = preferred;

    result = ZvAsioHost::channelCounts(&inputChannels_, &outputChannels_);
    if (result != 0) {
        logFormat(u"Error Asio: Could not get num in/out channels:(%08X)", result);
        return ZvFailInit(this);
    }
    // This test comes before the clamping below, so a device with inputs only or outputs only
    // still opens, and one with neither is refused.
    if (inputChannels_ <= 0 && outputChannels_ <= 0)
        return fail(u"Error Asio: Zero in and out channels");
    // A driver answering a negative count has none in that direction.
    inputChannels_ = std::max(inputChannels_, 0);
    outputChannels_ = std::max(outputChannels_, 0);

    const int32_t total = inputChannels_ + outputChannels_;
    ZvNew("ZvSoundcardAsio::initWithDevice", [&] {
        bufferInfos_.assign(size_t(total), Platform::AsioBufferInfo{});
        channelInfos_.assign(size_t(total), Platform::AsioChannelInfo{});
        return 0;
    });
    // Outputs come first, then inputs, each numbered from zero. With 2 outputs and 2 inputs,
    // entries 0 and 1 are output channels 0 and 1, and entries 2 and 3 are input channels 0 and 1.
    // `inputChannelFormat`, `channelFormatAt` and the cursors in `dispatchBuffers` rely on this
    // order.
    for (int32_t k = 0; k < total; ++k) {
        bool isInput = k >= outputChannels_;
        bufferInfos_[size_t(k)].isInput = isInput ? 1 : 0;
        bufferInfos_[size_t(k)].channelNumber = isInput ? k - outputChannels_ : k;
    }

    // Static because the driver goes on calling through this table long after this function has
    // returned; a local table would be gone by then.
    static constexpr Platform::AsioCallbacks callbacks{&ZvSoundcardAsio::bufferSwitch,
                                                       &ZvSoundcardAsio::sampleRateDidChange,
                                                       &ZvSoundcardAsio::asioMessage,
                                                       &ZvSoundcardAsio::bufferSwitchTimeInfo};
    result = ZvAsioHost::createBuffers(bufferInfos_.data(), total, preferred, &callbacks);
    if (result != 0) {
        logFormat(u"Error Asio: Could not create driver buffers:(%08X)", result);
        return ZvFailInit(this);
    }

    for (int32_t k = 0; k < total; ++k) {
        Platform::AsioChannelInfo& info = channelInfos_[size_t(k)];
        // `channel` and `isInput` are the question put to the driver and must be filled in before
        // the call; the sample type is read from its answer.
        info.channel = bufferInfos_[size_t(k)].channelNumber;
        info.isInput = bufferInfos_[size_t(k)].isInput;
        result = ZvAsioHost::channelInfo(&info);
        if (result != 0) {
            logFormat(u"Error Asio: Could not get channel info:%d(%08X)", k, result);
            return ZvFailInit(this);
        }
        uint32_t bytes = Platform::asioSampleBytes(info.sampleType);
        if (bytes == 0)
            logFormat(u"Error Asio: Unknown sample type:(%08X)", info.sampleType);
        // Clears both halves of the double buffer, so that they hold silence until the first
        // render. For 512 frames of a 4-byte type that is 2048 bytes per half. A half without
        // memory or a type of unknown size is left untouched.
        for (void* half : bufferInfos_[size_t(k)].buffers) {
            if (half && bytes)
                std::memset(half, 0, size_t(bytes) * size_t(preferred));
        }
    }

    double rate = 0.0;
    result = ZvAsioHost::sampleRate(&rate);
    if (result != 0) {
        logFormat(u"Error Asio: Could not get samplerate:(%08X)", result);
        return ZvFailInit(this);
    }
    // Sets the rate the driver has just reported, so the device keeps its own rate. That single
    // rate is what `availableSampleRates` later offers.
    result = ZvAsioHost::setSampleRate(rate);
    if (result != 0) {
        logFormat(u"Error Asio: Could not set samplerate:(%08X)", result);
        return ZvFailInit(this);
    }

    // The bases hold what the channels of one direction share: rate, coding and the
    // non-interleaved flag. Their byte and bit sizes stay zero until `channelFormat` fills them in
    // for a channel's sample type.
    outputBase_ = ZvStreamDescription{uint32_t(rate), Audio::kZvFormatLinearPcm, Audio::kZvFormatFlagIsNonInterleaved,
                                      0, 1, 0, uint32_t(outputChannels_), 0, 0};
    inputBase_ = outputBase_;
    inputBase_.channelsPerFrame = uint32_t(inputChannels_);

    if (outputChannels_ > 0)
        outputList_ = Audio::ZvAudioBuffers::buffersWithFormat(outputBase_, 0);
    if (inputChannels_ > 0)
        inputList_ = Audio::ZvAudioBuffers::buffersWithFormat(inputBase_, 0);
    // A direction without channels rightly has a null list, so null counts as a failure only where
    // channels exist.
    if ((outputChannels_ > 0 && !outputList_) || (inputChannels_ > 0 && !inputList_))
        ZvFatalOutOfMemory("ZvSoundcardAsio::initWithDevice");
    // Separate cursors turn a position in the mixed channel table into a position in the list for
    // its direction. Only the byte size is set here, for example 512 frames of 3 bytes giving
    // 1536; the data pointers change with every switch and are set in `dispatchBuffers`.
    uint32_t outputCursor = 0;
    uint32_t inputCursor = 0;
    for (int32_t k = 0; k < total; ++k) {
        ZvStreamDescription format{};
        bool isInput = bufferInfos_[size_t(k)].isInput != 0;
        channelFormat(isInput ? inputBase_ : outputBase_, channelInfos_[size_t(k)].sampleType, &format);
        Audio::ZvBufferList* list = isInput ? inputList_->bufferList() : outputList_->bufferList();
        uint32_t& cursor = isInput ? inputCursor : outputCursor;
        if (cursor < list->count)
            list->buffers[cursor].byteSize = uint32_t(preferred) * format.bytesPerPacket;
        ++cursor;
    }

    // Called once as a probe: ASIO answers zero when the driver supports the notification. Only
    // then does `bufferSwitchTimeInfo` send it after each render.
    outputReady_ = ZvAsioHost::outputReady() == 0;
    ZvAsioHost::future(Platform::kAsioFutureDisableTimeCodeRead, nullptr);
    logText(u"ASIO init OK.");
    return this;
}

// `adopt` takes over the reference that `alloc` created, and the pointer is null when
// initialisation failed.
ZvObjectPtr<ZvSoundcard> ZvSoundcardAsio::soundcardWithDescription(const ZvDictionary* device, int64_t ownerWindow)
{
    return ZvObjectPtr<ZvSoundcard>::adopt(alloc()->initWithDevice(device, ownerWindow));
}

ZvSoundcardAsio* ZvSoundcardAsio::current() noexcept
{
    return currentBackEnd.load(std::memory_order_acquire);
}

ZvSoundcardAsio::~ZvSoundcardAsio()
{
    // The stream must end before the buffers are disposed of, otherwise a switch could still be
    // using their memory.
    stop();
    // Only the back end that loaded the driver tears it down: a failed second back end must
    // not take the driver from under the one that runs.
    if (ownsDriver_ && current() == this) {
        ZvAsioHost::disposeBuffers();
        ZvAsioHost::exitDriver();
    }
    ZvSoundcardAsio* self = this;
    // Clears the pointer only if it still names this object, so a back end that has registered
    // itself since then stays reachable for the callbacks.
    currentBackEnd.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

ZvObjectPtr<ZvDictionary> ZvSoundcardAsio::deviceDictionary()
{
    ZvAsioDriverList* list = ZvAsioHost::driverList();
    char name[32];
    if (!list || !list->currentDriverName(name))
        return nullptr;
    ZvObjectPtr<ZvString> text = ZvString::stringWithCString(name, Platform::kAnsiCodePage);
    return text ? deviceFor(text.get()) : nullptr;
}

// The driver may begin switching as soon as it is started, but `stopped_` is cleared last.
// Switches before that return early, so the delegate hears `soundcardDidStart` before its first
// render. If the driver refuses, the flag has not changed and the back end still counts as
// stopped.
bool ZvSoundcardAsio::start()
{
    if (!stopped_.load(std::memory_order_acquire))
        return true;
    logText(u"Start asio.");
    halfIndex_.store(0, std::memory_order_relaxed);
    if (ZvAsioHost::start() != 0)
        return false;
    startReporter();
    notifyDidStart();
    stopped_.store(false, std::memory_order_release);
    return true;
}

void ZvSoundcardAsio::stop()
{
    if (stopped_.load(std::memory_order_acquire))
        return;
    // Set before the driver is told to stop, so switches that arrive meanwhile no longer start a
    // render. The reporter ends after the driver, which lets it write the lines of the last
    // switches too.
    stopped_.store(true, std::memory_order_release);
    logText(u"Stop asio.");
    ZvAsioHost::stop();
    stopReporter();
    notifyDidStop();
}

bool ZvSoundcardAsio::isRunning()
{
    return !stopped_.load(std::memory_order_acquire);
}

ZvObjectPtr<ZvArray> ZvSoundcardAsio::availableSampleRates()
{
    return ZvArray::arrayWithObject(ZvNumber::numberWithInt(int32_t(outputBase_.sampleRate)).get());
}

uint32_t ZvSoundcardAsio::sampleRate()
{
    return outputBase_.sampleRate;
}

bool ZvSoundcardAsio::setSampleRate(uint32_t)
{
    return false;
}

// Asks the driver on each call rather than keeping a value from initialisation. A failed query
// gives 0, and a negative answer is raised to 0 so that it cannot turn into a huge unsigned
// number.
uint32_t ZvSoundcardAsio::maximumBufferFrames()
{
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    int32_t result = ZvAsioHost::bufferSizes(&minimum, &maximum, &preferred, &granularity);
    if (result != 0) {
        logFormat(u"Error Asio: Could not get maximumBufferSize :(%08X)", result);
        return 0;
    }
    return uint32_t(std::max(maximum, 0));
}

uint32_t ZvSoundcardAsio::minimumBufferFrames()
{
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    int32_t result = ZvAsioHost::bufferSizes(&minimum, &maximum, &preferred, &granularity);
    if (result != 0) {
        logFormat(u"Error Asio: Could not get minimumBufferSize :(%08X)", result);
        return 0;
    }
    return uint32_t(std::max(minimum, 0));
}

uint32_t ZvSoundcardAsio::bufferFrames()
{
    return uint32_t(std::max(bufferFrames_, 0));
}

bool ZvSoundcardAsio::setBufferFrames(uint32_t)
{
    return false;
}

ZvObjectPtr<Audio::ZvAudioBuffers> ZvSoundcardAsio::outputBuffers()
{
    return outputList_;
}

ZvObjectPtr<Audio::ZvAudioBuffers> ZvSoundcardAsio::inputBuffers()
{
    return inputList_;
}

void ZvSoundcardAsio::outputChannelFormat(uint32_t index, ZvStreamDescription* description)
{
    channelFormatAt(index, description);
}

void ZvSoundcardAsio::inputChannelFormat(uint32_t index, ZvStreamDescription* description)
{
    // Inputs follow the outputs in the channel table: with 2 outputs, input 1 is at position 3.
    channelFormatAt(uint32_t(outputChannels_) + index, description);
}

void ZvSoundcardAsio::channelFormatAt(uint32_t position, ZvStreamDescription* description) const noexcept
{
    // A position past the last channel leaves the caller's description as it was, so the caller
    // should initialise it beforehand.
    if (!description || position >= channelInfos_.size())
        return;
    bool isInput = bufferInfos_[position].isInput != 0;
    channelFormat(isInput ? inputBase_ : outputBase_, channelInfos_[position].sampleType, description);
}

// Describes one channel: copies the base, sets one channel per frame and adds the layout of the
// sample type. The initialiser uses it to size buffers and the format getters to answer callers,
// so both always agree.
void ZvSoundcardAsio::channelFormat(const ZvStreamDescription& base, int32_t sampleType,
                                    ZvStreamDescription* description) noexcept
{
    using namespace Platform;
    *description = base;
    description->channelsPerFrame = 1;
    auto layout = [&](uint32_t flags, uint32_t bytes, uint32_t bits) {
        // Added to the base's flags instead of replacing them, which keeps the non-interleaved
        // flag.
        description->formatFlags |= flags;
        description->bytesPerFrame = bytes;
        description->bytesPerPacket = bytes;
        description->bitsPerChannel = bits;
    };
    switch (sampleType) {
    case kAsioInt16Msb: layout(0x0E, 2, 16); break;
    case kAsioInt24Msb: layout(0x0E, 3, 24); break;
    case kAsioInt32Msb: layout(0x0E, 4, 32); break;
    case kAsioFloat32Msb: layout(0x0B, 4, 32); break;
    // From here the bytes cannot be worked out from the bits: `kAsioInt32Msb18` holds 18
    // significant bits in a 4-byte sample, so 512 frames take 2048 bytes.
    case kAsioInt32Msb16: layout(0x06, 4, 16); break;
    case kAsioInt32Msb18: layout(0x06, 4, 18); break;
    case kAsioInt32Msb20: layout(0x06, 4, 20); break;
    case kAsioInt32Msb24: layout(0x06, 4, 24); break;
    case kAsioInt16Lsb: layout(0x0C, 2, 16); break;
    case kAsioInt24Lsb: layout(0x0C, 3, 24); break;
    case kAsioInt32Lsb: layout(0x0C, 4, 32); break;
    case kAsioFloat32Lsb: layout(0x09, 4, 32); break;
    case kAsioInt32Lsb16: layout(0x14, 4, 16); break;
    case kAsioInt32Lsb18: layout(0x14, 4, 18); break;
    case kAsioInt32Lsb20: layout(0x14, 4, 20); break;
    case kAsioInt32Lsb24: layout(0x14, 4, 24); break;
    default:
        // Unknown here (the 64-bit floats among them): a channel of zero bytes.
        description->bytesPerPacket = base.bytesPerFrame;
        break;
    }
}

void ZvSoundcardAsio::showControlPanel()
{
    try {
        ZvAsioHost::controlPanel();
    } catch (...) {
        // A driver's panel may throw; the program carries on without it.
    }
}

void ZvSoundcardAsio::setRunning(bool running)
{
    if (running)
        start();
    else
        stop();
}

// Runs on the driver's thread inside a switch. It copies no samples: the delegate reads from and
// writes to the driver's own memory through the lists.
void ZvSoundcardAsio::dispatchBuffers() noexcept
{
    // ASIO alternates between two halves; the mask keeps the index at 0 or 1, the only entries
    // `buffers` is used with.
    const int32_t half = halfIndex_.load(std::memory_order_relaxed) & 1;
    Audio::ZvBufferList* outputs = outputList_ ? outputList_->bufferList() : nullptr;
    Audio::ZvBufferList* inputs = inputList_ ? inputList_->bufferList() : nullptr;
    uint32_t outputCursor = 0;
    uint32_t inputCursor = 0;
    for (const Platform::AsioBufferInfo& info : bufferInfos_) {
        Audio::ZvBufferList* list = info.isInput ? inputs : outputs;
        uint32_t& cursor = info.isInput ? inputCursor : outputCursor;
        if (list && cursor < list->count)
            list->buffers[cursor].data = info.buffers[half];
        ++cursor;
    }
    if (stopped_.load(std::memory_order_acquire))
        return;
    // The owner may clear its delegate while we render; a null one hears nothing.
    if (ZvSoundcardDelegate* target = delegate()) {
        double inputTime = ZvTimeNow();
        double outputTime = ZvTimeNow();
        target->soundcardRender(inputs, inputTime, outputs, outputTime, this);
    }
}

// The entry for drivers that pass no time information. It builds that record from the driver's
// sample position and forwards to `bufferSwitchTimeInfo`, so rendering has a single path. A failed
// query leaves the flags at zero and the switch still renders.
void ZvSoundcardAsio::bufferSwitch(int32_t index, int32_t directProcess) noexcept
{
    bool counterAtZero = false;
    if (logging()) {
        int32_t count = switchRunCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        // While logging is on, every thousandth switch earns a line: the counter goes from 999 to
        // 1000, is reset and starts over. The position error below is tied to the same switch, so
        // a driver that fails constantly does not flood the log.
        if (count >= 1000) {
            switchRunCounter.store(0, std::memory_order_relaxed);
            counterAtZero = true;
            report(kReportSwitchRunning);
        }
    }
    Platform::AsioTimeInfo time{};
    int64_t position = 0;
    int64_t systemTime = 0;
    int32_t result = ZvAsioHost::samplePosition(&position, &systemTime);
    if (result == 0) {
        time.samplePosition = position;
        time.systemTime = systemTime;
        time.flags = Platform::kAsioSystemTimeValid | Platform::kAsioSamplePositionValid;
    } else if (logging() && counterAtZero) {
        samplePositionError.store(result, std::memory_order_relaxed);
        report(kReportSamplePositionFailed);
    }
    bufferSwitchTimeInfo(&time, index, directProcess);
}

// Renders one switch. The pass lines show how far it got: on a stopped back end, passes 1 and 2
// appear but pass 3 does not. Passes 4 and 5 exclude each other and tell whether the driver asked
// for direct processing.
Platform::AsioTimeInfo* ZvSoundcardAsio::bufferSwitchTimeInfo(Platform::AsioTimeInfo* time, int32_t index,
                                                              int32_t directProcess) noexcept
{
    const bool log = logging();
    bool passLines = false;
    if (log) {
        int32_t count = timeInfoRunCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count >= 1000) {
            timeInfoRunCounter.store(0, std::memory_order_relaxed);
            report(kReportPass1);
            passLines = true;
        }
    }
    ZvSoundcardAsio* backEnd = current();
    if (!backEnd)
        return nullptr;
    if (passLines)
        report(kReportPass2);
    if (backEnd->stopped_.load(std::memory_order_acquire))
        return nullptr;
    if (passLines)
        report(kReportPass3);
    // Unlike the pass lines, this one is counted on every affected switch while logging is on. It
    // does not stop the render, which takes its times from the clock and not from this record.
    if (log && (!time || !(time->flags & Platform::kAsioSamplePositionValid)))
        report(kReportError1);
    backEnd->halfIndex_.store(index, std::memory_order_relaxed);
    backEnd->dispatchBuffers();
    if (passLines)
        report(directProcess ? kReportPass4 : kReportPass5);
    if (backEnd->outputReady_) {
        if (passLines)
            report(kReportPass6);
        // Tells the driver that the output half is filled, so it must come after `dispatchBuffers`
        // has returned.
        ZvAsioHost::outputReady();
    }
    return nullptr;
}

void ZvSoundcardAsio::sampleRateDidChange(double) noexcept
{
    if (ZvSoundcardAsio* backEnd = current())
        backEnd->notifySampleRateChanged();
}

int32_t ZvSoundcardAsio::asioMessage(int32_t selector, int32_t value, void*, double*) noexcept
{
    switch (selector) {
    // The driver asks here whether the selector given in `value` is handled; 1 means yes and 0
    // means no.
    case Platform::kAsioSelectorSupported:
        return (value == Platform::kAsioEngineVersion || value == Platform::kAsioBufferSizeChange ||
                value == Platform::kAsioResyncRequest || value == Platform::kAsioLatenciesChanged ||
                value == Platform::kAsioSupportsTimeInfo)
                   ? 1
                   : 0;
    case Platform::kAsioEngineVersion:
        return 2;
    case Platform::kAsioResetRequest:
        return 1;
    case Platform::kAsioBufferSizeChange:
        if (ZvSoundcardAsio* backEnd = current())
            backEnd->notifyBufferSizeChanged();
        return 1;
    case Platform::kAsioResyncRequest:
    case Platform::kAsioLatenciesChanged:
    case Platform::kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

// The reporter wakes a few times a second, so a line appears soon after the switch that
// earned it, and writes whatever is left when the stream stops.
void ZvSoundcardAsio::startReporter()
{
    // Ends an earlier reporter first: assigning to a `std::thread` that is still joinable would
    // terminate the program.
    stopReporter();
    {
        std::lock_guard lock(reporterMutex_);
        reporterQuit_ = false;
    }
    try {
        reporter_ = std::thread([this] {
            std::unique_lock lock(reporterMutex_);
            while (!reporterQuit_) {
                // Waits without a predicate because an early wake does no harm: it only writes the
                // pending lines sooner. The loop condition checks the quit flag again under the
                // lock, so a quit set during the writing is noticed before the next wait.
                reporterWake_.wait_for(lock, std::chrono::milliseconds(100));
                // Unlocked while writing, because the log may touch files and `stopReporter` needs
                // the mutex to set the quit flag.
                lock.unlock();
                writeReports();
                lock.lock();
            }
        });
    } catch (const std::system_error&) {
        // Without the thread the lines are written when the stream stops.
    }
}

// Sets the flag under the mutex, wakes the thread and joins it. The final write comes after the
// join, so it catches lines counted since the thread's last round, and all lines if the thread
// could not be created.
void ZvSoundcardAsio::stopReporter()
{
    if (reporter_.joinable()) {
        {
            std::lock_guard lock(reporterMutex_);
            reporterQuit_ = true;
        }
        reporterWake_.notify_all();
        reporter_.join();
    }
    writeReports();
}

// ---- The factory's entry points -------------------------------------------------------------

ZvObjectPtr<ZvSoundcard> asioSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle)
{
    return ZvSoundcardAsio::soundcardWithDescription(description, windowHandle);
}

// The window handle and the mode are ignored: ASIO drivers are listed under any mode, unlike the
// back ends that need `kZvDriverModeList`.
ZvObjectPtr<ZvDictionary> asioAvailableDevices(int64_t, uint32_t)
{
    return ZvSoundcardAsio::availableDevices();
}

void asioInitializeStatics()
{
    ZvSoundcardAsio::initializeStatics();
}

void asioReleaseStatics()
{
    ZvSoundcardAsio::releaseStatics();
}

} // namespace Zelvora::Soundcard
