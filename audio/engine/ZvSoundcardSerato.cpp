/*
 * Plays and records through an SL1 by taking its isochronous USB transfers apart into one 16-bit
 * record per channel and packing rendered records back into transfers of the same shape. The
 * caller's dictionary gives an input number, from which initWithDevice derives the pipe paths;
 * start opens and configures the pipes and then launches the I/O thread. From there runOnce
 * repeats: unpack, fit to the block size, render, fit back, write, read the next input. The block
 * size, window and pipes are shared with that thread without a lock, so they are changed while it
 * does not exist, which is why stop joins it before closing anything.
 */
#include "audio/engine/ZvSoundcardSerato.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformUsbSL1.h"

#include <cmath>
#include <cstring>

namespace Zelvora::Soundcard {

using Audio::ZvStreamDescription;

namespace {

// The pipes, in the order they are opened.
enum Pipe : int32_t {
    // The values are also indexes into kPipeFormats, kPipeWrites, pipePaths_ and pipeOpen_, and
    // the first three index inputTransfers_ and inputBytes_, so the input pipes have to stay at 0
    // to 2 and the tables have to change together with this list.
    kPipeInputA = 0,
    kPipeInputB = 1,
    kPipeThird = 2,
    kPipeOutputA = 3,
    kPipeOutputB = 4,
    kPipeReplies = 5,
    kPipeCommands = 6,
};

// Indexed by Pipe; the %s takes the device path found in initWithDevice. Replies and commands
// differ in the last path element alone.
constexpr const char16_t* kPipeFormats[7] = {
    u"%s\\IsochronousPipe\\2\\0", u"%s\\IsochronousPipe\\5\\0", u"%s\\IsochronousPipe\\7\\0",
    u"%s\\IsochronousPipe\\1\\0", u"%s\\IsochronousPipe\\4\\0", u"%s\\InterruptPipe\\8\\0",
    u"%s\\InterruptPipe\\8\\1",
};
// Direction for openPipe, indexed by Pipe: true opens the pipe for writing.
constexpr bool kPipeWrites[7] = {false, false, false, true, true, false, true};

constexpr uint32_t kControlWaitMs = 1000;
constexpr uint32_t kFinalControlWaitMs = 2000;
constexpr uint32_t kSettleMs = 100;

// Stores each word lowest byte first, so 250 becomes FA 00 00 00. The list may hold at most N / 4
// words, since the position runs on without a bound.
template <size_t N>
void putWords(std::array<uint8_t, N>& block, std::initializer_list<uint32_t> words)
{
    size_t at = 0;
    for (uint32_t word : words) {
        for (int b = 0; b < 4; ++b)
            block[at++] = uint8_t(word >> (8 * b));
    }
}

// The bytes are joined unsigned and converted at the end, so FF FF gives -1 and a packet length
// with its top bit set comes out negative, which the transfer loops treat as the end.
int16_t littleEndian16(const uint8_t* bytes) noexcept
{
    return int16_t(uint16_t(bytes[0]) | uint16_t(bytes[1]) << 8);
}

void putLittleEndian16(uint8_t* bytes, int16_t value) noexcept
{
    bytes[0] = uint8_t(uint16_t(value));
    bytes[1] = uint8_t(uint16_t(value) >> 8);
}

// Limits before converting, because a float outside the range of int16_t has no defined result.
// The range is symmetric, so -32768 becomes -32767, and fractions are cut toward zero.
int16_t clampSample(float value) noexcept
{
    if (value > 32767.0f)
        value = 32767.0f;
    if (value < -32767.0f)
        value = -32767.0f;
    return int16_t(value);
}

ZvObjectPtr<ZvString> key(const char16_t* text)
{
    return ZvString::stringWithWideChars(text);
}

// Builds the entry that initWithDevice later reads back: input 1 gets the ID "001" and input 101
// the ID "101", which intValue turns into the same numbers again.
ZvObjectPtr<ZvDictionary> deviceForInput(int32_t input)
{
    ZvObjectPtr<ZvString> name = ZvSoundcardSerato::nameForInput(input);
    ZvObjectPtr<ZvString> id = ZvString::stringWithFormat(u"%03d", input);
    ZvObjectPtr<ZvNumber> type = ZvNumber::numberWithInt(int32_t(kZvDriverTypeSL1));
    ZvObjectPtr<ZvString> nameKey = key(kZvDriverNameKey);
    ZvObjectPtr<ZvString> idKey = key(kZvDriverIdKey);
    ZvObjectPtr<ZvString> typeKey = key(kZvDriverTypeKey);
    // These arrays hold bare pointers; the smart pointers above keep the objects alive until the
    // dictionary has been built.
    ZvObject* objects[] = {name.get(), id.get(), type.get()};
    ZvObject* keys[] = {nameKey.get(), idKey.get(), typeKey.get()};
    return ZvDictionary::dictionaryWithObjectsForKeys(objects, keys, 3);
}

} // namespace

const CLASSINFO* ZvSoundcardSerato::classInfo() const
{
    return &classRecord;
}

ZvObjectPtr<ZvString> ZvSoundcardSerato::nameForInput(int32_t input)
{
    const bool phono = input >= 100;
    // The hundreds choose the kind of input and the remainder the device: 101 is the phono side of
    // device 1. The first device carries no suffix and later ones count from 2, so 101 is named
    // "Serato SL1[phono inputs](2)".
    const int32_t device = input % 100;
    const char16_t* base = phono ? u"Serato SL1[phono inputs]" : u"Serato SL1[cd inputs]";
    if (device == 0)
        return ZvString::stringWithWideChars(base);
    return ZvString::stringWithFormat(phono ? u"Serato SL1[phono inputs](%d)" : u"Serato SL1[cd inputs](%d)",
                                      device + 1);
}

ZvObjectPtr<ZvString> ZvSoundcardSerato::devicePathForIndex(int32_t index)
{
    std::optional<std::string> path = Platform::sl1Transport().devicePathForIndex(index);
    if (!path)
        return nullptr;
    return ZvString::stringWithUTF8String(path->c_str());
}

ZvObjectPtr<ZvDictionary> ZvSoundcardSerato::availableDevices()
{
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(10);
    // Input numbers hold the device index below 100, so no more can be told apart.
    for (int32_t n = 0; n < 100 && devicePathForIndex(n); ++n) {
        // Both entries lead to the same hardware and differ in the input switch that
        // configurePipes sends. Their names differ too, so neither replaces the other in the
        // dictionary. The outer loop ends at the first index without a path.
        for (int32_t input : {n, n + 100}) {
            ZvObjectPtr<ZvDictionary> device = deviceForInput(input);
            devices->setObjectForKey(device.get(), nameForInput(input).get());
        }
    }
    return devices;
}

ZvSoundcardSerato* ZvSoundcardSerato::alloc()
{
    // The lambda stands inside a member function because the constructor is protected and ZvNew
    // could not call it directly.
    return ZvNew("ZvSoundcardSerato::alloc", [] { return new ZvSoundcardSerato; });
}

ZvSoundcardSerato* ZvSoundcardSerato::initWithDevice(const ZvDictionary* device)
{
    if (!device)
        return ZvFailInit(this);
    transport_ = &Platform::sl1Transport();
    ZvObject* id = device->objectForKey(key(kZvDriverIdKey).get());
    // An ID that is absent or not a string selects input 0, the cd inputs of the first device.
    input_ = (id && id->isKindOfClass(&ZvString::classRecord)) ? static_cast<ZvString*>(id)->intValue() : 0;

    inputDescription_ = ZvStreamDescription{44100, Audio::kZvFormatLinearPcm, 0x2C, 2, 1, 2, 5, 16, 0};
    // Output differs from input in its channel count alone: four channels, used by runOnce as two
    // stereo pairs.
    outputDescription_ = inputDescription_;
    outputDescription_.channelsPerFrame = 4;
    // The records are made once, for far more frames than the largest block of 882. A change of
    // block size therefore needs no new buffers, and the extra sample of a stretch has room after
    // the block.
    inputList_ = Audio::ZvAudioBuffers::buffersWithFormat(inputDescription_, kListFrames);
    outputList_ = Audio::ZvAudioBuffers::buffersWithFormat(outputDescription_, kListFrames);
    if (!inputList_ || !outputList_)
        ZvFatalOutOfMemory("ZvSoundcardSerato::initWithDevice");

    // A negative number names no device.
    int32_t index = input_ % 100;
    if (index < 0)
        return ZvFailInit(this);
    std::optional<std::string> path = transport_->devicePathForIndex(index);
    if (!path)
        return ZvFailInit(this);
    // The paths are worked out once here and reused by each start and by the reopening of the
    // third pipe.
    for (int pipe = 0; pipe < kPipeCount; ++pipe) {
        ZvObjectPtr<ZvString> text = ZvString::stringWithFormat(kPipeFormats[pipe], path->c_str());
        pipePaths_[size_t(pipe)] = text ? std::string(text->UTF8String(true)) : std::string();
    }
    return this;
}

ZvObjectPtr<ZvSoundcard> ZvSoundcardSerato::soundcardWithDescription(const ZvDictionary* device)
{
    return ZvObjectPtr<ZvSoundcard>::adopt(alloc()->initWithDevice(device));
}

ZvSoundcardSerato::~ZvSoundcardSerato()
{
    // The I/O thread holds a reference while it runs, so it has ended here; the pipes may
    // still be open after a start that failed half way.
    closePipes();
}

ZvObjectPtr<ZvDictionary> ZvSoundcardSerato::deviceDictionary()
{
    // -1 is the value before initWithDevice has read an input number.
    if (input_ == -1)
        return nullptr;
    return deviceForInput(input_);
}

uint32_t ZvSoundcardSerato::millisecondsForFrames(uint32_t frames) noexcept
{
    // Adding 0.5 before the cut rounds to the nearest whole: 441 frames give 10 ms and 88 frames,
    // 1.995 ms, give 2.
    return uint32_t(double(frames) / kFramesPerMillisecond + 0.5);
}

uint32_t ZvSoundcardSerato::framesForMilliseconds(uint32_t milliseconds) noexcept
{
    return uint32_t(double(milliseconds) * kFramesPerMillisecond + 0.5);
}

// A raised cosine over half a period, climbing from 0.004 at index 0 to almost 1 at the last. Read
// forwards it fades the shifted samples in, and read backwards it fades the unshifted ones out.
void ZvSoundcardSerato::makeWindow(float* window, uint32_t frames) noexcept
{
    const float twoN = float(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        float q = float((double(i) * 6.2831854820251465) / double(twoN));
        float c = float(std::cos(double(q)));
        window[i] = float(0.5019999742507935 - 0.49799999594688416 * double(c));
    }
}

// Moves by one sample whatever the size of d; its sign alone picks the direction. The two weights
// add up to about 1 and can exceed it slightly, about 1.004 at the ends of a 441-frame block, so
// full-scale samples can pass 32767 and the result has to be clamped. The loop directions matter:
// each pass must read its neighbour before that neighbour is overwritten, hence downwards when
// stretching and upwards when squeezing.
void ZvSoundcardSerato::adjustBlockByOneSample(int16_t* s, int32_t d, uint32_t frames, const float* w) noexcept
{
    if (d == 0 || frames == 0)
        return;
    const uint32_t n = frames;
    if (d > 0) {
        // One sample short: the block drifts back by one sample across its length.
        for (uint32_t i = n; i-- > 0;)
            s[i + 1] = clampSample(w[n - 1 - i] * float(s[i + 1]) + w[i] * float(s[i]));
    } else {
        // One sample too many: the block drifts forward by one sample.
        for (uint32_t i = 0; i < n; ++i)
            s[i] = clampSample(w[n - 1 - i] * float(s[i]) + w[i] * float(s[i + 1]));
    }
}

bool ZvSoundcardSerato::start()
{
    // An existing thread means the card already runs, so nothing is reopened and the delegate is
    // not told again.
    if (thread_)
        return true;
    std::string reason;
    if (!transport_->isSupported(&reason)) {
        ZvConsoleLog(ZvString::stringWithFormat(u"Error SL1: %s", reason.c_str()).get());
        return false;
    }
    // Built again on each start because the block size may have changed while the card was
    // stopped, and before the thread exists, since runOnce reads it without a lock.
    makeWindow(window_.data(), frames_);
    // For the default 441 frames m is 10, so block1_ holds 10, 5, 20, 0 and block3_ holds 10, 10.
    // Blocks last at most 20 ms, so the masks change nothing.
    const uint32_t m = millisecondsForFrames(frames_) & 0xFF;
    putWords(block1_, {m, 5, (2 * m) & 0xFF, 0});
    putWords(block2_, {5, 0});
    putWords(block3_, {m, m});
    putWords(block4_, {50, 5, 250, 0});
    putWords(block5_, {50, 50});

    bool lastOpened = false;
    for (int pipe = 0; pipe < kPipeCount; ++pipe) {
        // The result is kept per pipe so that closePipes closes exactly those that were opened.
        pipeOpen_[size_t(pipe)] = transport_->openPipe(pipe, pipePaths_[size_t(pipe)], kPipeWrites[pipe]);
        lastOpened = pipeOpen_[size_t(pipe)];
    }
    bool configured = false;
    if (lastOpened) {
        try {
            configured = configurePipes();
        } catch (...) {
            // A transport that throws has not configured the device.
            configured = false;
        }
    }
    if (!configured) {
        closePipes();
        return false;
    }

    // An earlier run leaves this flag true, and the wait below would then end before the new
    // thread had begun.
    threadStarted_.store(false, std::memory_order_release);
    // Set before the thread exists, so that a stop right after this start is never undone.
    running_.store(true, std::memory_order_release);
    // The card is the thread's delegate: threadWillStart raises the flag awaited below and
    // threadMain runs the rounds.
    ZvObjectPtr<Threads::ZvThread> thread = Threads::ZvThread::detachNewThread(this, nullptr);
    if (!thread) {
        running_.store(false, std::memory_order_release);
        closePipes();
        return false;
    }
    while (!threadStarted_.load(std::memory_order_acquire))
        Threads::ZvThread::sleepForTimeInterval(0.01);
    thread_ = std::move(thread);
    // Comes after thread_ is set, so a delegate that asks isRunning in this call gets true.
    notifyDidStart();
    return true;
}

bool ZvSoundcardSerato::configurePipes()
{
    // Drops transfers pending on the two inputs before they are configured afresh.
    transport_->cancelPipe(kPipeInputA);
    transport_->cancelPipe(kPipeInputB);
    struct Request
    {
        int32_t pipe;
        uint32_t code;
        const uint8_t* block;
        uint32_t length;
    };
    // Order counts: for streams A and B the input is configured, then the output, and then the
    // input is started; the third pipe, which has no output, follows. The lengths have to match
    // the sizes of the parameter blocks.
    const Request requests[] = {
        {kPipeInputA, kControlConfigureRead, block1_.data(), 16},
        {kPipeOutputA, kControlConfigureWrite, block2_.data(), 8},
        {kPipeInputA, kControlStartRead, block3_.data(), 8},
        {kPipeInputB, kControlConfigureRead, block1_.data(), 16},
        {kPipeOutputB, kControlConfigureWrite, block2_.data(), 8},
        {kPipeInputB, kControlStartRead, block3_.data(), 8},
        {kPipeThird, kControlConfigureRead, block4_.data(), 16},
        {kPipeThird, kControlStartRead, block5_.data(), 8},
    };
    for (const Request& request : requests) {
        if (!transport_->controlRequest(request.pipe, request.code, request.block, request.length, kControlWaitMs))
            return false;
    }

    // The control exchange: answers are not checked; each step gets its settling time.
    const uint8_t commandReset[] = {0};
    // The second byte selects the inputs: 1 for cd (input numbers below 100), 0 for phono, so
    // input 101 sends 7, 0.
    const uint8_t commandInputs[] = {7, uint8_t(input_ < 100 ? 1 : 0)};
    const uint8_t commandRun[] = {6};
    transport_->read(kPipeReplies, controlReply_.data(), 64, kSettleMs);
    transport_->write(kPipeCommands, commandReset, sizeof commandReset, kSettleMs);
    transport_->write(kPipeCommands, commandInputs, sizeof commandInputs, kSettleMs);
    transport_->write(kPipeCommands, commandRun, sizeof commandRun, kSettleMs);

    // The third pipe is closed, opened again and put through its two requests a second time, now
    // with the longer wait. Its entry in pipeOpen_ is refreshed so that closePipes knows the state
    // of the new opening.
    transport_->closePipe(kPipeThird);
    pipeOpen_[kPipeThird] = transport_->openPipe(kPipeThird, pipePaths_[kPipeThird], false);
    transport_->controlRequest(kPipeThird, kControlConfigureRead, block4_.data(), 16, kFinalControlWaitMs);
    if (!transport_->controlRequest(kPipeThird, kControlStartRead, block5_.data(), 8, kFinalControlWaitMs))
        return false;
    transport_->read(kPipeReplies, controlReply_.data(), 64, kSettleMs);

    // The first transfers, which the I/O thread's first round uses.
    for (int pipe : {kPipeInputA, kPipeInputB, kPipeThird}) {
        int32_t bytes = transport_->read(pipe, inputTransfers_[size_t(pipe)].data(), kReadBytes, kSettleMs);
        // A negative result means failure and is stored as 0 bytes, which readTransfer takes as a
        // transfer without packets. The third pipe is read here once; the rounds go on with A and
        // B.
        inputBytes_[size_t(pipe)] = std::max(bytes, 0);
    }
    return true;
}

void ZvSoundcardSerato::closePipes()
{
    // An object whose initWithDevice got no dictionary still passes through the destructor, with
    // no transport set.
    if (!transport_)
        return;
    // Transfers are cancelled before the pipes they belong to are closed. The flags cleared below
    // let a repeated call, such as stop followed by the destructor, close nothing twice.
    for (int pipe : {kPipeOutputA, kPipeInputA, kPipeOutputB, kPipeInputB, kPipeThird})
        transport_->cancelPipe(pipe);
    for (int pipe = 0; pipe < kPipeCount; ++pipe) {
        if (pipeOpen_[size_t(pipe)]) {
            transport_->closePipe(pipe);
            pipeOpen_[size_t(pipe)] = false;
        }
    }
}

void ZvSoundcardSerato::stop()
{
    // The thread sees this at the top of its loop, so a round under way runs to its end, and join
    // has to come before closePipes because that round still uses the pipes. Do not call stop from
    // the I/O thread, for example inside soundcardRender: it would wait for itself.
    running_.store(false, std::memory_order_release);
    if (thread_) {
        thread_->join();
        thread_ = nullptr;
    }
    closePipes();
    notifyDidStop();
}

bool ZvSoundcardSerato::isRunning()
{
    // Goes by the thread object, not running_, so the answer stays true until stop has joined the
    // thread.
    return thread_ != nullptr;
}

ZvObjectPtr<ZvArray> ZvSoundcardSerato::availableSampleRates()
{
    return ZvArray::arrayWithObject(ZvNumber::numberWithInt(44100).get());
}

uint32_t ZvSoundcardSerato::sampleRate()
{
    return 44100;
}

bool ZvSoundcardSerato::setSampleRate(uint32_t)
{
    return false;
}

uint32_t ZvSoundcardSerato::maximumBufferFrames()
{
    return kMaximumFrames;
}

uint32_t ZvSoundcardSerato::minimumBufferFrames()
{
    return kMinimumFrames;
}

uint32_t ZvSoundcardSerato::bufferFrames()
{
    return frames_;
}

bool ZvSoundcardSerato::setBufferFrames(uint32_t frames)
{
    frames = std::max(std::min(frames, kMaximumFrames), kMinimumFrames);
    if (frames == frames_)
        return true;
    // The I/O thread reads frames_, milliseconds_ and the window without a lock, so it has to be
    // gone before they change. The start below rebuilds the window and parameter blocks for the
    // new size.
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    // Going through whole milliseconds can move the count either way: 500 frames become 11 ms and
    // then 485 frames, while 300 become 7 ms and then 309. The limits map to themselves, so the
    // result stays within 88 to 882.
    milliseconds_ = millisecondsForFrames(frames);
    frames_ = framesForMilliseconds(milliseconds_);
    inputDescription_.sampleRate = 44100;
    outputDescription_.sampleRate = 44100;
    notifyBufferSizeChanged();
    if (wasRunning)
        start();
    return true;
}

ZvObjectPtr<Audio::ZvAudioBuffers> ZvSoundcardSerato::outputBuffers()
{
    return outputList_;
}

ZvObjectPtr<Audio::ZvAudioBuffers> ZvSoundcardSerato::inputBuffers()
{
    return inputList_;
}

// Describes one buffer of the list, which holds a single channel of 2-byte samples. The index is
// not needed because the channels are alike.
void ZvSoundcardSerato::outputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (!description)
        return;
    *description = outputDescription_;
    description->channelsPerFrame = 1;
    description->bitsPerChannel = 16;
    description->bytesPerFrame = 2;
    description->bytesPerPacket = 2;
}

void ZvSoundcardSerato::inputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (!description)
        return;
    *description = inputDescription_;
    description->channelsPerFrame = 1;
    description->bitsPerChannel = 16;
    description->bytesPerFrame = 2;
    description->bytesPerPacket = 2;
}

void ZvSoundcardSerato::threadWillStart(Threads::ZvThread*)
{
    // Releases the waiting loop in start.
    threadStarted_.store(true, std::memory_order_release);
}

void ZvSoundcardSerato::threadDidFinish(Threads::ZvThread*) {}

void ZvSoundcardSerato::threadMain(ZvObject*)
{
    Threads::ZvThread::setPriority(4);
    // There is no sleep here: the reads and writes inside runOnce, which wait for the device, set
    // the pace.
    while (running_.load(std::memory_order_acquire))
        runOnce();
}

uint32_t ZvSoundcardSerato::readTransfer(const uint8_t* transfer, int32_t bytes, int16_t* first,
                                      int16_t* second) noexcept
{
    uint32_t frames = 0;
    int32_t at = 0;
    // Room in the records: the block plus the one sample a stretch may move in.
    const uint32_t room = kListFrames - 1;
    // A transfer is a run of packets: a 4-byte header whose first two bytes give the data length,
    // then frames of two 16-bit samples. A length of 176 means 44 frames, with the next header 180
    // bytes further on. A length below 2, negative ones included, ends the walk, so each pass
    // advances by at least 6 bytes.
    while (at < bytes && at + 4 <= int32_t(kPacketBufferBytes)) {
        int16_t length = littleEndian16(transfer + at);
        if (length < 2)
            break;
        const int32_t packetFrames = length / 4;
        for (int32_t f = 0; f < packetFrames && at + 4 + 4 * f + 4 <= int32_t(kPacketBufferBytes); ++f) {
            if (frames < room) {
                first[frames] = littleEndian16(transfer + at + 4 + 4 * f);
                second[frames] = littleEndian16(transfer + at + 4 + 4 * f + 2);
                ++frames;
            }
        }
        // An odd length is rounded down to whole samples; writeTransfer steps in the same way,
        // which keeps the two walks on the same headers.
        at += 4 + 2 * (length / 2);
    }
    return frames;
}

// Walks the headers of the input transfer and copies its packet layout, taking the samples from
// the records. The input buffer must therefore still hold the transfer that was unpacked in this
// round.
int32_t ZvSoundcardSerato::writeTransfer(const uint8_t* input, int32_t bytes, uint8_t* output, const int16_t* first,
                                      const int16_t* second) noexcept
{
    uint32_t frame = 0;
    int32_t at = 0;
    while (at < bytes && at + 4 <= int32_t(kPacketBufferBytes)) {
        int16_t length = littleEndian16(input + at);
        if (length < 2)
            break;
        putLittleEndian16(output + at, int16_t(length & ~1));
        putLittleEndian16(output + at + 2, 0);
        const int32_t packetFrames = length / 4;
        for (int32_t f = 0; f < packetFrames && at + 4 + 4 * f + 4 <= int32_t(kPacketBufferBytes); ++f) {
            putLittleEndian16(output + at + 4 + 4 * f, first[frame]);
            putLittleEndian16(output + at + 4 + 4 * f + 2, second[frame]);
            // Stays on the last record entry rather than running past the end of the buffers.
            if (frame + 1 < kListFrames)
                ++frame;
        }
        at += 4 + 2 * (length / 2);
    }
    // The transfer goes out at the size the input came in.
    return bytes;
}

void ZvSoundcardSerato::runOnce() noexcept
{
    Audio::ZvBufferList* inputs = inputList_->bufferList();
    Audio::ZvBufferList* outputs = outputList_->bufferList();
    auto samples = [](Audio::ZvBufferList* list, uint32_t index) { return static_cast<int16_t*>(list->buffers[index].data); };
    const int32_t n = int32_t(frames_);

    // Kept until the output half of the round, which has to return to these counts.
    uint32_t received[2] = {0, 0};
    for (int stream = 0; stream < 2; ++stream) {
        int16_t* first = samples(inputs, uint32_t(2 * stream));
        int16_t* second = samples(inputs, uint32_t(2 * stream + 1));
        received[stream] = readTransfer(inputTransfers_[size_t(stream)].data(), inputBytes_[size_t(stream)], first, second);
        // With blocks of 441, a transfer of 440 frames gives d = 1 and is stretched to fill the
        // block; one of 442 gives d = -1 and is squeezed.
        const int32_t d = n - int32_t(received[stream]);
        adjustBlockByOneSample(first, d, frames_, window_.data());
        adjustBlockByOneSample(second, d, frames_, window_.data());
    }

    if (ZvSoundcardDelegate* target = delegate()) {
        double inputTime = ZvTimeNow();
        double outputTime = ZvTimeNow();
        target->soundcardRender(inputs, inputTime, outputs, outputTime, this);
    }

    // Each transfer may wait for four block lengths, 40 ms at the default 10 ms.
    const uint32_t waitMs = 4 * milliseconds_;
    for (int stream = 0; stream < 2; ++stream) {
        int16_t* first = samples(outputs, uint32_t(2 * stream));
        int16_t* second = samples(outputs, uint32_t(2 * stream + 1));
        // The sign is reversed from the input side: if 442 frames came in, the rendered 441 are
        // stretched to 442, so the output packets are filled exactly.
        const int32_t d = int32_t(received[stream]) - n;
        adjustBlockByOneSample(first, d, frames_, window_.data());
        adjustBlockByOneSample(second, d, frames_, window_.data());
        int32_t bytes = writeTransfer(inputTransfers_[size_t(stream)].data(), inputBytes_[size_t(stream)],
                                      outputTransfers_[size_t(stream)].data(), first, second);
        transport_->write(stream == 0 ? kPipeOutputA : kPipeOutputB, outputTransfers_[size_t(stream)].data(),
                          uint32_t(bytes), waitMs);
        // Cleared once writeTransfer no longer needs it. If the read below fails, the next round
        // finds no packets instead of unpacking the same transfer again.
        inputBytes_[size_t(stream)] = 0;
    }
    // Reading comes last because it overwrites the input buffers, whose headers writeTransfer has
    // just followed.
    for (int stream = 0; stream < 2; ++stream) {
        int32_t bytes = transport_->read(stream == 0 ? kPipeInputA : kPipeInputB, inputTransfers_[size_t(stream)].data(),
                                         kReadBytes, waitMs);
        if (bytes >= 0)
            inputBytes_[size_t(stream)] = bytes;
    }
}

// ---- The factory's entry points -------------------------------------------------------------

ZvObjectPtr<ZvSoundcard> seratoSoundcardWithDescription(const ZvDictionary* description, int64_t)
{
    return ZvSoundcardSerato::soundcardWithDescription(description);
}

ZvObjectPtr<ZvDictionary> seratoAvailableDevices(int64_t, uint32_t)
{
    return ZvSoundcardSerato::availableDevices();
}

} // namespace Zelvora::Soundcard
