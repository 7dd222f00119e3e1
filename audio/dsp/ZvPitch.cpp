/*
 * Plays multichannel float audio at a varying speed, so pitch and tempo move together, through a
 * 17-tap windowed-sinc interpolator. A call to process() leads to resample(), which makes each
 * output frame from per-channel histories and has refillRing() pull input from the delegate when
 * the ring is used up. With smoothing on, glides and fades advance once per block in
 * processBlocks(), and the part of a block that was not asked for waits in the leftover list for
 * the next call. Phase, read position and histories carry over between calls, which keeps the
 * output continuous; reset() returns them to silence. The sinc and gain tables are built once and
 * shared by all objects.
 */
#include "audio/dsp/ZvPitch.h"

#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvAlignedAlloc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Zelvora::Dsp {

namespace {

constexpr int32_t kPoints = static_cast<int32_t>(kZvPitchSincPointsPerCrossing);
constexpr int32_t kCentre = static_cast<int32_t>(kZvPitchSincTableSize);
// The phase stays within (-0.5, 0.5], so the table position G = phase x 3084 + 24672 stays
// within these bounds, and no tap is ever farther than 26214 points from the centre.
constexpr int32_t kLowestPosition = kCentre - kPoints / 2;
constexpr int32_t kHighestPosition = kCentre + kPoints / 2;
// Zeros after the table's last point up to the farthest tap, so that taps at a distance of 8
// or more read 0 without a test.
constexpr uint32_t kSincStorage = kHighestPosition + 2;
// Refills below this many frames go to the source in one call; larger ones in pieces.
constexpr uint32_t kSingleFillFrames = 24576;
// The most frames asked of the source in one piece.
constexpr uint32_t kFillPieceFrames = 8192;
// No speed the program uses comes near this; it only keeps a runaway speed factor from
// stalling the phase arithmetic.
constexpr float kMaxStep = 1024.0f;

// The second group of taps (from the one at the current sample on) looks forward: offsets
// +3084 (k + 1), where the first group uses the negative offsets.
constexpr int32_t kForwardOffsets[kZvPitchTaps] = {
    3084, 6168, 9252, 12336, 15420, 18504, 21588, 24672,
    27756, 30840, 33924, 37008, 40092, 43176, 46260, 49344,
};

// The two lookup tables: one half of a symmetric windowed sinc, indexed by distance from the
// centre, and the gain by playing speed. Nothing writes to them after the constructor, so threads
// can read them without a lock.
struct PitchTables
{
    float sinc[kSincStorage];
    float gain[kZvPitchSpeedGainTableSize];

    explicit PitchTables(const Accelerate::ZvAccelerate& math) noexcept
    {
        // The window first, then each point multiplied by its sinc value in place.
        math.kaiserWindow(sinc, kCentre, 12.0f, false);
        const double pi = double(3.1415927f);
        // Point j lies j / 3084 zero crossings from the centre. For j = 1542 the angle is pi / 2,
        // so the sinc value is 1 / (pi / 2), about 0.637, before the window is applied.
        for (int32_t j = 0; j < kCentre; ++j) {
            float value;
            // The limit of sin(x) / x at 0, set by hand because the division would be 0 / 0.
            if (j == 0) {
                value = 1.0f;
            } else if (j % kPoints == 0) {
                // Whole crossings are forced to exactly 0: the sine of a rounded multiple of pi
                // would leave a small residue, and neighbouring samples would leak into a tap that
                // should ignore them.
                value = 0.0f;
            } else {
                const double x = double(j) / double(kPoints) * pi;
                const auto sine = static_cast<float>(std::sin(double(static_cast<float>(x))));
                value = static_cast<float>(double(sine) / x);
            }
            sinc[j] = value * sinc[j];
        }
        for (uint32_t j = kCentre; j < kSincStorage; ++j)
            sinc[j] = 0.0f;

        for (int32_t i = 0; i < int32_t(kZvPitchSpeedGainTableSize); ++i) {
            // A parabola that is 0 at index 0 and peaks at 2.0 at index 1999. The first 200
            // entries are also scaled down linearly: index 100 gives 2 x 0.0975 = 0.195, then half
            // of that, about 0.098, so very slow playing fades towards silence.
            const float t = static_cast<float>(i - 1999) / 1999.0f;
            const float square = t * t;
            const float rest = 1.0f - square;
            float g = 2.0f * rest;
            if (i < 200)
                g *= static_cast<float>(i) / 200.0f;
            gain[i] = g;
        }
    }
};

std::atomic<bool> gTablesBuilt{false};

// Built by whichever thread gets here first; the language makes the others wait for it.
const PitchTables* pitchTables() noexcept
{
    // Checked before the static below is reached, so that a missing accelerator is not
    // dereferenced in its initialiser. The static stays unbuilt in that case and a later call can
    // try again. Once the flag is set, the lookup is skipped.
    if (!gTablesBuilt.load(std::memory_order_acquire) && !Accelerate::accelerate())
        return nullptr;
    static const PitchTables tables(*Accelerate::accelerate());
    gTablesBuilt.store(true, std::memory_order_release);
    return &tables;
}

// Four floats as one value: the compiler keeps them in one vector register.
using Quad = float __attribute__((vector_size(16)));

inline Quad loadQuad(const float* p) noexcept
{
    // Copying through memcpy puts no alignment demand on p. The histories need that, since their
    // start moves by one float with each sample read.
    Quad q;
    std::memcpy(&q, p, sizeof q);
    return q;
}

inline void storeQuad(float* p, Quad q) noexcept
{
    std::memcpy(p, &q, sizeof q);
}

// The 17-tap sum: four lanes of partial sums, then the lanes and the last tap.
inline float dot17(const float* c, const float* h) noexcept
{
    // Reads exactly 17 floats from both c and h. The order of the additions is part of the result,
    // since float sums round differently when regrouped.
    Quad sum = loadQuad(c) * loadQuad(h);
    sum += loadQuad(c + 4) * loadQuad(h + 4);
    sum += loadQuad(c + 8) * loadQuad(h + 8);
    sum += loadQuad(c + 12) * loadQuad(h + 12);
    return ((sum[0] + sum[1]) + (sum[2] + sum[3])) + c[16] * h[16];
}

} // namespace

// The table belongs to the shared static, so callers must not free it. Null means that the
// accelerator was not available.
const float* ZvPitchSincTable() noexcept
{
    const PitchTables* tables = pitchTables();
    return tables ? tables->sinc : nullptr;
}

const float* ZvPitchSpeedGainTable() noexcept
{
    const PitchTables* tables = pitchTables();
    return tables ? tables->gain : nullptr;
}

const CLASSINFO* ZvPitch::classInfo() const { return &classRecord; }

ZvPitch* ZvPitch::alloc() { return ZvNew("ZvPitch::alloc", [] { return new ZvPitch; }); }

ZvPitch::~ZvPitch()
{
    // The saved records hold copies of pointers into the ring's sample memory; freeing the array
    // leaves that memory alone.
    ZvAlignedFree(channels_);
    ZvAlignedFree(ringRecords_);
}

ZvObjectPtr<ZvPitch> ZvPitch::pitchWithFormat(const Audio::ZvStreamDescription& format, bool smooth,
                                              ZvPitchDelegate* pitchDelegate)
{
    return ZvObjectPtr<ZvPitch>::adopt(alloc()->initWithFormat(format, smooth, pitchDelegate));
}

// Prepares everything process() needs, so that playing allocates nothing here. Each failure leaves
// through ZvFailInit, and reset() comes last because it needs the ring, the saved records and the
// channel table.
ZvPitch* ZvPitch::initWithFormat(const Audio::ZvStreamDescription& format, bool smooth,
                                 ZvPitchDelegate* pitchDelegate) noexcept
{
    math_ = Accelerate::accelerate();
    if (!math_)
        return ZvFailInit(this);
    // Samples are handled as float* throughout, so any other sample format has to be refused here.
    if (!(format.formatFlags & Audio::kZvFormatFlagIsFloat) || format.bitsPerChannel != 32 ||
        format.channelsPerFrame == 0)
        return ZvFailInit(this);
    sinc_ = ZvPitchSincTable();
    speedGainTable_ = ZvPitchSpeedGainTable();
    if (!sinc_ || !speedGainTable_)
        return ZvFailInit(this);

    format_ = format;
    smooth_ = smooth;
    pitchDelegate_ = pitchDelegate;
    // Runs -3084, -6168 and so on to -24672 for the first eight taps, then from +27756 upwards.
    // resample() uses only the first 7 or 8 entries, where the offset is negative.
    for (int32_t k = 0; k < int32_t(kZvPitchTaps); ++k)
        tapOffsets_[k] = k < 8 ? -kPoints * (k + 1) : kPoints * (k + 1);

    ring_ = Audio::ZvAudioBuffers::buffersWithFormat(format, kZvPitchRingFrames);
    leftover_ = Audio::ZvAudioBuffers::buffersWithFormat(format, kZvPitchBlockFrames);
    // The three views are created with 0 frames: pointView() aims them at parts of other lists
    // before they are used.
    blockView_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    outputView_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    fillView_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    if (!ring_ || !leftover_ || !blockView_ || !outputView_ || !fillView_)
        return ZvFailInit(this);

    const Audio::ZvBufferList* ring = ring_->bufferList();
    // At least one record is requested, so a list without buffers is not mistaken for a failed
    // allocation.
    ringRecords_ = static_cast<Audio::ZvBufferRecord*>(
        ZvAlignedCalloc(ring->count ? ring->count : 1, sizeof(Audio::ZvBufferRecord)));
    channelCount_ = format.channelsPerFrame;
    channels_ = static_cast<ChannelRecord*>(ZvAlignedCalloc(channelCount_, sizeof(ChannelRecord)));
    if (!ringRecords_ || !channels_)
        return ZvFailInit(this);

    // Maps each channel to its place in the ring. Interleaved stereo is one buffer with stride 2,
    // its channels starting at floats 0 and 1; separate buffers of one channel each give stride 1.
    // The samples of channel c are then ring[frame x ringStride].
    uint32_t c = 0;
    for (uint32_t b = 0; b < ring->count; ++b) {
        const Audio::ZvBufferRecord& record = ring->buffers[b];
        ringRecords_[b] = record;
        for (uint32_t k = 0; k < record.channels && c < channelCount_; ++k, ++c) {
            ChannelRecord& channel = channels_[c];
            channel.ring = static_cast<float*>(record.data) + k;
            channel.ringStride = record.channels;
            channel.buffer = b;
            channel.channelInBuffer = k;
        }
    }
    // The buffers hold fewer channels than the format names, which would leave records with a null
    // ring pointer.
    if (c != channelCount_)
        return ZvFailInit(this);

    reset();
    return this;
}

void ZvPitch::clearHistories() noexcept
{
    for (uint32_t c = 0; c < channelCount_; ++c) {
        std::fill(std::begin(channels_[c].history), std::end(channels_[c].history), 0.0f);
        channels_[c].oldest = 0;
    }
}

// Forgets the audio but keeps the settings: pitch, volume, fade and mode stay. The cached
// coefficients can stay too, as they depend only on the table position. A read position of 0 makes
// the next sample read refill the ring.
void ZvPitch::reset() noexcept
{
    if (!ring_)
        return;
    // Comes before the clear, so that the ring's list describes its full buffers again.
    restoreRingList();
    ring_->clear();
    clearHistories();
    for (uint32_t c = 0; c < channelCount_; ++c)
        channels_[c].held = 0.0f;
    leftoverFrames_ = 0;
    phase_ = 0.0f;
    framesToProduce_ = 0.0f;
    readPosition_ = 0;
    speedGain_ = 1.0f;
}

float ZvPitch::inputAhead() const noexcept
{
    // Position 0 means that the ring is used up, not that it is full, because resample() wraps to
    // 0 after the last frame.
    const int32_t unread = readPosition_ > 0 ? fillCount_ - readPosition_ : 0;
    return float(unread) + float(leftoverFrames_) * std::fabs(currentPitch_ * speedFactor_ * rampLevel_);
}

void ZvPitch::setPitch(float value, bool immediate) noexcept
{
    // NaN compares unequal to itself. It is dropped here because it would pass through the clamp
    // and spoil the glide.
    if (value != value)
        return;
    // The target again changes nothing, unless it is wanted at once while a glide is under way.
    if (value == targetPitch_ && (!immediate || currentPitch_ == targetPitch_))
        return;
    targetPitch_ = std::clamp(value, -kZvPitchLimit, kZvPitchLimit);
    // Otherwise only the target moves, and smoothPitch() brings the current pitch to it block by
    // block.
    if (!smooth_ || immediate) {
        currentPitch_ = targetPitch_;
        speedGain_ = 1.0f;
        smoothing_ = 0.0f;
    }
}

void ZvPitch::setRatio(float a, float b) noexcept
{
    // setRatio(3, 2) gives 1.5 at once, even with smoothing on. 0 / 0 is NaN and is ignored; 1 / 0
    // is infinite and ends at the limit.
    const float r = a / b;
    if (r != r || r == targetPitch_)
        return;
    targetPitch_ = currentPitch_ = std::clamp(r, -kZvPitchLimit, kZvPitchLimit);
    speedGain_ = 1.0f;
    smoothing_ = 0.0f;
}

void ZvPitch::setMode(int32_t mode) noexcept
{
    if (mode >= 0 && mode <= 4)
        mode_ = mode;
}

// Starts, changes or ends a fade of the speed, as when a tape deck starts or brakes. The step is
// added to the level once per block: 0.25 takes four blocks from 0 to full speed. The delegate
// hears of a start only when the fade begins at full level with no fade running.
void ZvPitch::startFade(float step) noexcept
{
    if (step != step)
        return;
    const bool atRest = rampLevel_ == 1.0f && rampStep_ == 0.0f;
    if (atRest && step > 0.0f) {
        rampLevel_ = 0.0f;
        rampStep_ = step;
        if (pitchDelegate_)
            pitchDelegate_->pitchRampStarted(this);
    } else if (atRest && step < 0.0f) {
        rampStep_ = step;
        if (pitchDelegate_)
            pitchDelegate_->pitchRampStarted(this);
    } else if (step == 0.0f && rampLevel_ != 1.0f) {
        // A step of 0 drops the fade and returns to full speed at once, without a call to the
        // delegate.
        rampLevel_ = 1.0f;
        rampStep_ = 0.0f;
    } else {
        // Alters a fade under way, or starts one from a stopped deck, whose level is already 0.
        rampStep_ = step;
    }
}

void ZvPitch::setValueQueueEnabled(bool flag) noexcept
{
    queueEnabled_ = flag;
    if (!flag) {
        queueHead_ = 0;
        queueCount_ = 0;
    }
}

void ZvPitch::queueValue(float value) noexcept
{
    // When the queue is full the new value is dropped and the older ones are kept.
    if (!queueEnabled_ || queueCount_ >= kZvPitchMaxQueuedValues || value != value)
        return;
    queue_[(queueHead_ + queueCount_) % kZvPitchMaxQueuedValues] = value;
    ++queueCount_;
}

void ZvPitch::restoreRingList() noexcept
{
    Audio::ZvBufferList* ring = ring_->bufferList();
    for (uint32_t b = 0; b < ring->count; ++b)
        ring->buffers[b] = ringRecords_[b];
}

// Aims the view at a range of frames in another list without copying. For interleaved stereo,
// frame 64 starts 64 x 2 x 4 = 512 bytes in. Null data stays null and surplus buffers become
// empty, which copyFrames() and resample() skip.
void ZvPitch::pointView(Audio::ZvBufferList* view, const Audio::ZvBufferList* list, uint32_t frame,
                        uint32_t frames) const noexcept
{
    const uint32_t count = std::min(view->count, list->count);
    for (uint32_t b = 0; b < count; ++b) {
        const Audio::ZvBufferRecord& record = list->buffers[b];
        const std::size_t frameBytes = std::size_t(record.channels) * sizeof(float);
        view->buffers[b].channels = record.channels;
        view->buffers[b].byteSize = static_cast<uint32_t>(frames * frameBytes);
        view->buffers[b].data = record.data ? static_cast<char*>(record.data) + frame * frameBytes : nullptr;
    }
    for (uint32_t b = count; b < view->count; ++b)
        view->buffers[b] = {view->buffers[b].channels, 0, nullptr};
}

void ZvPitch::copyFrames(Audio::ZvBufferList* to, uint32_t toFrame, const Audio::ZvBufferList* from,
                         uint32_t fromFrame, uint32_t frames) const noexcept
{
    const uint32_t count = std::min(to->count, from->count);
    for (uint32_t b = 0; b < count; ++b) {
        const Audio::ZvBufferRecord& source = from->buffers[b];
        void* destination = to->buffers[b].data;
        if (!source.data || !destination)
            continue;
        const std::size_t frameBytes = std::size_t(source.channels) * sizeof(float);
        // memmove, because process() slides the leftover frames down within one list and the
        // ranges can overlap.
        std::memmove(static_cast<char*>(destination) + toFrame * frameBytes,
                     static_cast<const char*>(source.data) + fromFrame * frameBytes, frames * frameBytes);
    }
}

uint32_t ZvPitch::process(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept
{
    if (!ring_ || !bufferList)
        return 0;
    if (!smooth_)
        return resample(targetPitch_, frames, bufferList);

    frames = std::min(frames, kZvPitchRingFrames);
    if (frames == 0)
        return 0;
    Audio::ZvBufferList* leftover = leftover_->bufferList();
    const uint32_t held = leftoverFrames_;
    // A request no longer than what is left of the last block (a render buffer shorter than a
    // block) is served from it, so that those frames are neither skipped nor made again.
    if (held >= frames) {
        copyFrames(bufferList, 0, leftover, 0, frames);
        copyFrames(leftover, 0, leftover, frames, held - frames);
        leftoverFrames_ = held - frames;
        return frames;
    }
    if (held)
        copyFrames(bufferList, 0, leftover, 0, held);
    leftoverFrames_ = 0;
    Audio::ZvBufferList* output = outputView_->bufferList();
    pointView(output, bufferList, held, frames - held);

    // Nothing changes from block to block here, so the whole request is made in one pass. Held
    // frames rule this out because the pass writes from the start of the caller's list.
    if (mode_ != 4 && held == 0 && currentPitch_ == targetPitch_ && rampStep_ == 0.0f)
        return resample(currentPitch_, frames, bufferList);

    // Were a block 64 frames, a request for 300 with 20 held would make 280 / 64 x 64 = 256 frames
    // here. The last 24 come from one more block, whose other 40 are held for the next call.
    const uint32_t whole = (frames - held) / kZvPitchBlockFrames * kZvPitchBlockFrames;
    const uint32_t blocks = processBlocks(whole, output);
    const uint32_t done = held + blocks;
    // The tail shorter than a block is made as one whole block into the leftover list, whose
    // rest the next call hands out first. Also when the request is shorter than a block: a
    // short render buffer must still play while the pitch moves.
    if (done < frames && (done != 0 || whole == 0)) {
        const uint32_t missing = frames - done;
        const uint32_t got = processBlocks(kZvPitchBlockFrames, leftover);
        if (got >= missing) {
            copyFrames(bufferList, done, leftover, 0, missing);
            copyFrames(leftover, 0, leftover, missing, got - missing);
            leftoverFrames_ = got - missing;
            return frames;
        }
    }
    return done;
}

// Moves the current pitch one block's step towards the target. Modes 0 and 3 move faster for a
// larger gap and build up speed in smoothing_, modes 1 and 2 cover a fixed share of the gap, and
// mode 4 follows the queue.
void ZvPitch::smoothPitch() noexcept
{
    const float target = targetPitch_;
    double current = currentPitch_;
    const double d = std::clamp(target - currentPitch_, -10.0f, 10.0f);
    const double size = std::fabs(d);
    switch (mode_) {
    case 0:
        // With a gap of 1 and no build-up yet, smoothing_ becomes 0.01 and the pitch moves by 0.01
        // + 0.07 = 0.08. Mode 3 works alike but moves by only 0.015.
        smoothing_ = static_cast<float>(0.9 * smoothing_ + 0.01 * size);
        current += d * (smoothing_ + 0.07 * size);
        break;
    case 1:
        // Covers 15% of the gap per block: from 1.0 towards 2.0 the first step gives 1.15. Mode 2
        // gives 1.25.
        current = double(static_cast<float>(0.85 * current)) + 0.15 * target;
        break;
    case 2:
        current = double(static_cast<float>(0.75 * current)) + 0.25 * target;
        break;
    case 3:
        smoothing_ = static_cast<float>(0.8 * smoothing_ + 0.005 * size);
        current += d * (smoothing_ + 0.01 * size);
        break;
    default:
        if (!queueEnabled_) {
            current = target;
        } else if (queueCount_ == 0) {
            // An empty queue means no movement, so the pitch drops to 0 at once.
            current = 0.0;
            targetPitch_ = 0.0f;
        } else {
            const float value = queue_[queueHead_];
            queueHead_ = (queueHead_ + 1) % kZvPitchMaxQueuedValues;
            --queueCount_;
            targetPitch_ = value;
            current = 0.5 * current + 0.5 * value;
        }
        break;
    }
    currentPitch_ = static_cast<float>(std::clamp(current, -double(kZvPitchLimit), double(kZvPitchLimit)));
    // The steps shrink with the gap, so the last bit is closed by hand. process() can then find
    // both pitches equal and take its single pass.
    if (mode_ != 4 && std::fabs(targetPitch_ - currentPitch_) < 0.005f)
        currentPitch_ = targetPitch_;
}

uint32_t ZvPitch::processBlocks(uint32_t frames, Audio::ZvBufferList* list) noexcept
{
    Audio::ZvBufferList* block = blockView_->bufferList();
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(kZvPitchBlockFrames, frames - done);
        if (rampStep_ != 0.0f) {
            rampLevel_ += rampStep_;
            if (rampLevel_ <= 0.0f || rampLevel_ >= 1.0f) {
                rampLevel_ = rampLevel_ <= 0.0f ? 0.0f : 1.0f;
                if (pitchDelegate_)
                    pitchDelegate_->pitchRampFinished(this);
                // A stopped deck restarts from silence, not from what it held when it braked.
                if (rampLevel_ == 0.0f) {
                    clearHistories();
                    leftover_->clear();
                }
                rampStep_ = 0.0f;
            }
        }
        pointView(block, list, done, n);
        smoothPitch();
        // The fade scales the speed, not the volume. At level 0 the phase stops advancing, yet
        // output frames are still written.
        const uint32_t got = resample(rampLevel_ * currentPitch_, n, block);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool ZvPitch::refillRing(uint32_t frames, float speed) noexcept
{
    // Input needed for the whole request: 512 frames at speed 1.5 take 768. The fraction is cut
    // off, so 512 frames at speed 0.001 ask for 0. Filling starts at the ring's first frame, so
    // this may run only when the ring is used up.
    const double wanted = double(frames) * double(speed);
    const uint32_t n = wanted >= double(kZvPitchRingFrames) ? kZvPitchRingFrames : static_cast<uint32_t>(wanted);
    ZvDspDelegate* source = delegate();
    uint32_t got = 0;
    if (source) {
        if (n < kSingleFillFrames) {
            // The count is limited to what was asked, so a larger answer cannot send later reads
            // past the filled part.
            got = std::min(source->supplyFrames(n, ring_->bufferList(), this), n);
            // The source may have set the byte sizes to what it wrote.
            restoreRingList();
        } else {
            Audio::ZvBufferList* piece = fillView_->bufferList();
            while (got < n) {
                const uint32_t want = std::min(kFillPieceFrames, n - got);
                pointView(piece, ring_->bufferList(), got, want);
                const uint32_t came = std::min(source->supplyFrames(want, piece, this), want);
                if (came == 0)
                    break;
                got += came;
            }
        }
    }
    if (got == 0) {
        if (n > 0)
            return false;
        // Too slow to need a new frame in this call: the last sample is played on.
        for (uint32_t c = 0; c < channelCount_; ++c)
            channels_[c].ring[0] = channels_[c].held;
        fillCount_ = 1;
        return true;
    }
    fillCount_ = static_cast<int32_t>(got);
    // Each channel's last sample is kept aside because the next refill overwrites the ring, and a
    // refill of 0 frames plays it on.
    for (uint32_t c = 0; c < channelCount_; ++c)
        channels_[c].held = channels_[c].ring[std::size_t(got - 1) * channels_[c].ringStride];
    return true;
}

uint32_t ZvPitch::resample(float speed, uint32_t frames, Audio::ZvBufferList* list) noexcept
{
    // Only the size of the speed counts: a negative one steps through the supplied frames in the
    // same order.
    float x = std::fabs(speedFactor_ * speed);
    // Written as a negated test so that NaN enters too and becomes 0, while infinity becomes the
    // maximum.
    if (!(x <= kMaxStep))
        x = x > kMaxStep ? kMaxStep : 0.0f;
    frames = std::min(frames, kZvPitchRingFrames);
    if (frames == 0)
        return 0;
    // Each exit below sets this back to 0, so here it equals the frames of this call, and the gain
    // steps can divide by it.
    framesToProduce_ += static_cast<float>(frames);

    int32_t index = static_cast<int32_t>(x * kZvPitchSpeedGainIndexScale);
    // For a negative pitch the index ignores the speed and falls by 100 per call: 250, 150, 50, 0.
    if (indexDecay_ && currentPitch_ < 0.0f)
        index = std::max(gainIndex_ - 100, 0);
    gainIndex_ = index;
    const float tableGain = speedGainTable_[std::min<int32_t>(index, kZvPitchSpeedGainTableSize - 1)];
    // Spreads the change evenly over the call, which avoids a click: from 1.0 to 2.0 in 500 frames
    // is 0.002 per frame. Without smoothing the speed gain stays as it is.
    const float gainStep = smooth_ ? (tableGain - speedGain_) / framesToProduce_ : 0.0f;
    const float volumeStep = (targetVolume_ - currentVolume_) / framesToProduce_;

    // Where each channel writes: interleaved at frame x channels + channel of its buffer.
    float* outputs[64];
    float** out = channelCount_ <= 64 ? outputs : nullptr;
    auto outputOf = [list](const ChannelRecord& channel) noexcept -> float* {
        if (channel.buffer >= list->count || !list->buffers[channel.buffer].data)
            return nullptr;
        return static_cast<float*>(list->buffers[channel.buffer].data) + channel.channelInBuffer;
    };
    if (out)
        for (uint32_t c = 0; c < channelCount_; ++c)
            out[c] = outputOf(channels_[c]);

    uint32_t produced = 0;
    while (framesToProduce_ > 0.0f && produced < frames) {
        // One input frame is read for each whole step of the phase. At speed 1.5 the phase goes 0,
        // 1.5 (one read, 0.5), 2.0 (two reads, 0): three input frames for two output frames.
        while (phase_ > 0.5f) {
            if (readPosition_ == 0 && !refillRing(frames, x)) {
                framesToProduce_ = 0.0f;
                return produced;
            }
            for (uint32_t c = 0; c < channelCount_; ++c) {
                ChannelRecord& channel = channels_[c];
                const float sample = channel.ring[std::size_t(readPosition_) * channel.ringStride];
                // Each sample is stored twice, one history length apart, so the samples from
                // `oldest` on are contiguous and dot17() needs no wrap.
                channel.history[channel.oldest] = sample;
                channel.history[channel.oldest + kZvPitchHistorySamples] = sample;
                channel.oldest = channel.oldest + 1 == kZvPitchHistorySamples ? 0 : channel.oldest + 1;
            }
            if (++readPosition_ >= fillCount_)
                readPosition_ = 0;
            phase_ -= 1.0f;
        }

        // Rounds to the nearest table point: phase 0 gives 24672 and phase 0.25 gives 771 + 24672
        // = 25443.
        const int32_t position = std::clamp(static_cast<int32_t>(phase_ * float(kPoints) + float(kCentre) + 0.5f),
                                            kLowestPosition, kHighestPosition);
        // At speed 1 the phase comes back to the same value for each frame, so the coefficients
        // are fetched once and reused.
        if (position != cachedPosition_) {
            // Tap k reads the table at |G - 3084 (k + 1)|: the taps before the centre with
            // the backward offsets, the rest with the forward ones.
            const int32_t split = position / kPoints;
            int32_t indices[kZvPitchTaps];
            math_->addScalarInt(tapOffsets_, 1, &position, indices, 1, uint32_t(split));
            const int32_t negative = -position;
            math_->addScalarInt(kForwardOffsets + split, 1, &negative, indices + split, 1,
                                kZvPitchTaps - uint32_t(split));
            const float* s = sinc_;
            // Coefficients run from the oldest sample to the newest. The first has distance G
            // itself, so tap k lands in slot k + 1 and the centre tap 7 in slot 8.
            storeQuad(coefficients_, Quad{s[position], s[indices[0]], s[indices[1]], s[indices[2]]});
            storeQuad(coefficients_ + 4, Quad{s[indices[3]], s[indices[4]], s[indices[5]], s[indices[6]]});
            storeQuad(coefficients_ + 8, Quad{s[indices[7]], s[indices[8]], s[indices[9]], s[indices[10]]});
            storeQuad(coefficients_ + 12, Quad{s[indices[11]], s[indices[12]], s[indices[13]], s[indices[14]]});
            coefficients_[16] = s[indices[15]];
            // The position is exactly on a sample, so h[8] is passed on unfiltered. At speed 1
            // from phase 0 the output is therefore the input itself, delayed.
            exactTap_ = indices[7] == 0;
            cachedPosition_ = position;
        }

        // Stepped once per frame, outside the channel loop, so all channels get the same gain.
        speedGain_ += gainStep;
        currentVolume_ += volumeStep;
        const std::size_t frame = produced;
        for (uint32_t c = 0; c < channelCount_; ++c) {
            const ChannelRecord& channel = channels_[c];
            float* target = out ? out[c] : outputOf(channel);
            if (!target)
                continue;
            const float* h = channel.history + channel.oldest;
            const float value = exactTap_ ? h[8] : dot17(coefficients_, h);
            // The ring's stride is used for the output as well, so the caller's list must be laid
            // out like the ring.
            target[frame * channel.ringStride] = value * speedGain_ * currentVolume_;
        }

        // Advanced after the output, so the phase may stay above 0.5 when the call ends. The input
        // for the next frame is then read only when that frame is asked for.
        phase_ += x;
        framesToProduce_ -= 1.0f;
        ++produced;
    }
    framesToProduce_ = 0.0f;
    return produced;
}

} // namespace Zelvora::Dsp
