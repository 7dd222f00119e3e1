/*
 * Plays a decoder through modes for plain play, loops, reversed rolls and play to a point. Setters
 * mostly record requests; read() picks the reader for the current mode, which decodes into the
 * caller's buffers and then places the decoder by `advance`, which may differ from the frames
 * read. Where a reader fades a jump or a stop, it first captures the sound that would have
 * followed, and crossfade() blends that out over this read and, if needed, the next ones. Jumps
 * and the end of the track are reported to the delegate. The beat grid serves snapping and
 * quantized jumps.
 */
#include "audio/engine/ZvTransport.h"

#include "audio/dsp/ZvAccelerate.h"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::Audio {

namespace {

constexpr uint32_t kSampleBytes = sizeof(float);
// Within this many frames of the end the output is silence, so whatever the decoder hands out
// around its end is never heard.
constexpr int64_t kEndSilenceFrames = 2048;
// Play to a point stops this many frames before the range end.
constexpr int64_t kPlayToPointLead = 1024;
// From here on a loop counts as having finished its turn. Progress is measured at the start of a
// read, so at the wrap it falls a little short of 1: by up to 512 / 88200 = 0.0058 for reads of
// 512 frames in a turn of 88200.
constexpr float kProgressTurn = 0.99f;

// A record with 0 channels counts as one, which keeps capacity() from dividing by zero.
uint32_t channelsOf(const ZvBufferRecord& record) noexcept { return std::max<uint32_t>(record.channels, 1); }

// Whether `frames` frames from `offset` lie within the record's bytes.
[[maybe_unused]] bool fits(const ZvBufferRecord& record, uint32_t offset, uint32_t frames) noexcept
{
    return (uint64_t(offset) + frames) * kSampleBytes * channelsOf(record) <= record.byteSize;
}

float* samplesAt(const ZvBufferRecord& record, uint32_t frame) noexcept
{
    return static_cast<float*>(record.data) + uint64_t(frame) * channelsOf(record);
}

// The vector operations, with plain loops for a process that has not made the vector object.
void reverseVector(float* a, int32_t stride, uint32_t n) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->reverse(a, stride, n);
        return;
    }
    // Swaps from both ends inwards: n = 4 exchanges 0 and 3, then 1 and 2. A stride equal to the
    // channel count leaves the other interleaved channels alone.
    for (uint32_t i = 0, j = n; i + 1 < j; ++i, --j)
        std::swap(a[int64_t(i) * stride], a[int64_t(j - 1) * stride]);
}

// e = a * b + c * d.
void fadeVector(const float* a, int32_t aStride, const float* b, const float* c, int32_t cStride,
                const float* d, float* e, int32_t eStride, uint32_t n) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->multiplyMultiplyAdd(a, aStride, b, 1, c, cStride, d, 1, e, eStride, n);
        return;
    }
    // e may be the same memory as c, as crossfade() passes it: each element is read before it is
    // written.
    for (uint32_t i = 0; i < n; ++i)
        e[int64_t(i) * eStride] = a[int64_t(i) * aStride] * b[i] + c[int64_t(i) * cStride] * d[i];
}

} // namespace

const CLASSINFO* ZvTransport::classInfo() const { return &classRecord; }

ZvTransport::ZvTransport()
{
    // The rising half of the window fades the new sound in, the falling half the old one out.
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->hannWindow(fadeWindow_.data(), static_cast<int32_t>(fadeWindow_.size()));
    } else {
        const auto n = static_cast<int32_t>(fadeWindow_.size());
        // The last index of this half, n / 2 - 1, gives an angle of pi and so a gain of 1. Frame
        // by frame the rising half and its mirrored falling half add up to 1, so identical sounds
        // keep their level through a fade.
        for (int32_t i = 0; i < n / 2; ++i) {
            const float angle = i == 0 ? 0.0f : 6.2831855f * static_cast<float>(i) / static_cast<float>(n - 2);
            fadeWindow_[static_cast<size_t>(i)] = 0.5f - 0.5f * std::cos(angle);
        }
        for (int32_t i = n / 2; i < n; ++i)
            fadeWindow_[static_cast<size_t>(i)] = fadeWindow_[static_cast<size_t>(n - 1 - i)];
    }
}

ZvTransport::~ZvTransport() = default;

ZvTransport* ZvTransport::alloc() { return ZvNew("ZvTransport::alloc", [] { return new ZvTransport; }); }

ZvTransport* ZvTransport::initWithDecoder(Codecs::ZvDecoderFile* decoder, ZvTransportDelegate* delegate)
{
    if (!decoder)
        return ZvFailInit(this);
    ZvStreamDescription format{};
    decoder->streamFormat(&format);
    // Fades, reversal and silence work on 32-bit float samples only.
    if (!(format.formatFlags & kZvFormatFlagIsFloat) || format.bitsPerChannel != 32 || format.channelsPerFrame == 0)
        return ZvFailInit(this);
    silenceBuffers_ = ZvAudioBuffers::buffersWithFormat(format, kSilenceFrames);
    // Made with no frames of its own: decode() borrows the records as a view into the caller's
    // memory.
    stretchBuffers_ = ZvAudioBuffers::buffersWithFormat(format, 0);
    fadeBuffers_ = ZvAudioBuffers::buffersWithFormat(format, kFadeFrames);
    dither_ = Dsp::ZvDither::ditherWithFormat(format);
    if (!silenceBuffers_ || !stretchBuffers_ || !fadeBuffers_ || !dither_)
        return ZvFailInit(this);
    // Set after the checks above, so the decoder is taken only when its format and all the buffers
    // are usable.
    decoder_ = ZvObjectPtr<Codecs::ZvDecoderFile>(decoder);
    delegate_ = delegate;
    format_ = format;
    return this;
}

ZvObjectPtr<ZvTransport> ZvTransport::transportWithDecoder(Codecs::ZvDecoderFile* decoder,
                                                           ZvTransportDelegate* delegate)
{
    return ZvObjectPtr<ZvTransport>::adopt(alloc()->initWithDecoder(decoder, delegate));
}

// ---- Settings

void ZvTransport::setMode(int32_t mode) noexcept
{
    startedBeforeLoopEnd_ = false;
    if (mode == kModeLoop)
        loopProgress_ = kProgressUnset;
    // A roll needs a chunk length and forward play; otherwise the earlier request stands.
    if (mode == kModeReverseRoll && (rollChunk() == 0 || direction_ == -1))
        return;
    requestedMode_ = mode;
}

void ZvTransport::setPlaying(bool play, bool hold) noexcept
{
    // Only the wish is stored. The next readPlain() sees it differ from playing_ and does the fade
    // in or out.
    playRequested_ = play;
    holdAtStop_ = hold;
    // Remembered for readLoop(): if the direction turns after such a start, play runs back past
    // the loop start instead of wrapping, until a forward wrap or setMode() clears this.
    if (play && mode_ == kModeLoop && direction_ > 0 && decoder_ && decoder_->position() < loopEnd_)
        startedBeforeLoopEnd_ = true;
}

void ZvTransport::setDirection(int32_t direction) noexcept
{
    if (direction != 0)
        direction_ = direction > 0 ? 1 : -1;
}

void ZvTransport::setLoopStart(int64_t position) noexcept
{
    // The range never gets a negative length: a start of 5000 against an end of 3000 moves the end
    // to 5000.
    loopStart_ = std::max<int64_t>(position, 0);
    if (loopStart_ > loopEnd_)
        loopEnd_ = loopStart_;
    // Moving the start restarts the turn count when playing forwards; setLoopEnd() does so when
    // playing backwards.
    if (direction_ > 0)
        loopProgress_ = kProgressUnset;
}

void ZvTransport::setLoopEnd(int64_t position) noexcept
{
    loopEnd_ = std::max<int64_t>(position, 0);
    if (loopEnd_ < loopStart_)
        loopStart_ = loopEnd_;
    if (direction_ < 0)
        loopProgress_ = kProgressUnset;
}

// Clamped to 0 because a negative value means that no jump is waiting.
void ZvTransport::setPendingPosition(int64_t position) noexcept { pendingPosition_ = std::max<int64_t>(position, 0); }

void ZvTransport::moveTo(int64_t position) noexcept
{
    if (!decoder_)
        return;
    // The move is immediate: it drops a waiting jump and, by setting the fade position to its end,
    // a running fade too.
    pendingPosition_ = -1;
    fadePosition_ = kFadeFrames;
    jumpTo(position);
}

void ZvTransport::nudge(int64_t delta) noexcept
{
    if (!decoder_)
        return;
    // Starts from a waiting jump if there is one, so nudges add up: from 1000, two nudges of 50 in
    // forward play give 1050 and then 1100 before anything is read. Backwards the sign turns.
    const int64_t from = pendingPosition_ >= 0 ? pendingPosition_ : decoder_->position();
    const int64_t to = std::max<int64_t>(from + delta * direction_, 0);
    if (playing_) {
        pendingPosition_ = to;
        return;
    }
    pendingPosition_ = -1;
    jumpTo(to);
}

int64_t ZvTransport::currentPosition() noexcept
{
    if (pendingPosition_ >= 0)
        return pendingPosition_;
    // During a roll the decoder runs backwards in chunks, so the answer is where the track would
    // be had it played on.
    if (mode_ == kModeReverseRoll && rollAnchor_ >= 0)
        return rollAnchor_ + rollAdvance_;
    return decoder_ ? decoder_->position() : 0;
}

int64_t ZvTransport::frameCount() noexcept { return decoder_ ? decoder_->frameCount() : 0; }

// NaN fails the comparison and becomes 0 too. Zero switches off quantized jumps and the loop's
// turn count.
void ZvTransport::setBeatLength(double frames) noexcept { beatFrames_ = frames > 0.0 ? frames : 0.0; }

void ZvTransport::setBeatOffset(float offset) noexcept
{
    beatOffset_ = std::isnan(offset) ? 0.0f : std::clamp(offset, -1.0f, 1.0f);
}

// Goes back to a stopped, forward transport in play mode. The decoder's position, the loop points
// and the beat grid stay as they are.
void ZvTransport::reset() noexcept
{
    loopProgress_ = kProgressUnset;
    direction_ = 1;
    immediateLoopExit_ = true;
    beatOffset_ = 0.0f;
    endReported_ = false;
    playing_ = false;
    playRequested_ = false;
    startedBeforeLoopEnd_ = false;
    holdAtStop_ = false;
    leaveRollRequested_ = false;
    silencePrepared_ = false;
    mode_ = kModePlay;
    requestedMode_ = kModePlay;
    rollElapsed_ = 0;
    rollAnchor_ = -1;
    rollAdvance_ = 0;
    beatFrames_ = kStartBeatFrames;
    fadePosition_ = kFadeFrames;
    pendingPosition_ = -1;
    if (fadeBuffers_)
        fadeBuffers_->clear();
}

void ZvTransport::adoptGrid(int* halfBeats, uint32_t halfBeatCount, int* beats, uint32_t beatCount)
{
    // A null array gets a count of 0, so the lookups find no lines instead of reading through it.
    beatPositions_.adopt(halfBeats, halfBeats ? halfBeatCount : 0, true);
    beatLines_.adopt(beats, beats ? beatCount : 0, true);
}

int64_t ZvTransport::snapToBeat(int64_t position) const noexcept
{
    if (beatPositions_.count() < kSearchPadding + 1)
        return position;
    return withBeatOffset(nearestLine(beatPositions_, position));
}

int64_t ZvTransport::snapToWholeBeat(int64_t position) const noexcept
{
    if (!knowsBeats())
        return snapToBeat(position);
    return withBeatOffset(nearestLine(beatLines_, position));
}

uint32_t ZvTransport::usableLines(const ZvBuffer<int>& lines) noexcept
{
    if (lines.count() < kSearchPadding + 1)
        return 0;
    uint32_t count = lines.count() - kSearchPadding;
    // Drops closing entries that do not rise above the one before: 100, 200, 300, 0 leaves three
    // lines. At least one entry is kept.
    while (count > 1 && lines[count - 1] <= lines[count - 2])
        --count;
    return count;
}

uint32_t ZvTransport::lineAtOrBefore(const ZvBuffer<int>& lines, uint32_t count, double position) noexcept
{
    assert(count > 0);
    // lines[lo] <= position < lines[hi] while both ends are inside; the whole grid is searched,
    // as a grid whose tempo changes is not where the beat length would put its lines.
    if (double(lines[0]) > position)
        return 0;
    if (double(lines[count - 1]) <= position)
        return count - 1;
    uint32_t lo = 0;
    uint32_t hi = count - 1;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (double(lines[mid]) <= position)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

int64_t ZvTransport::nearestLine(const ZvBuffer<int>& lines, int64_t position) noexcept
{
    // The last entries read are the ones a closing word leaves; the padding is never read.
    const uint32_t count = std::max<uint32_t>(usableLines(lines), 1);
    const uint32_t found = lineAtOrBefore(lines, count, double(position));
    // The nearest of the entry found and its neighbours; a tie keeps the entry found.
    uint32_t best = found;
    auto distance = [&](uint32_t index) { return std::llabs(int64_t(lines[index]) - position); };
    if (found + 1 < count && distance(found + 1) < distance(best))
        best = found + 1;
    return lines[best];
}

int64_t ZvTransport::beatOffsetFrames() const noexcept
{
    // An offset of exactly 1 means "on the grid line itself".
    if (beatOffset_ == 1.0f)
        return 0;
    // The offset is a share of half a beat: 0.5 with a beat of 20000 frames is 5000 frames, and -1
    // is -10000.
    return static_cast<int64_t>(static_cast<float>(beatFrames_ * 0.5) * beatOffset_);
}

// Turns a frame position into a fractional count of grid lines; positionAtLines() is the way back.
// Outside the grid the count runs on at the regular spacing, so it is negative before the first
// line.
double ZvTransport::linesAt(int64_t position) const noexcept
{
    const double spacing = lineSpacing();
    const ZvBuffer<int>& lines = countedLines();
    const uint32_t count = usableLines(lines);
    // Without a grid the lines are taken as evenly spaced from frame 0 and the beat offset is not
    // applied; positionAtLines() does the same, so the two still agree.
    if (count == 0)
        return spacing > 0.0 ? double(position) / spacing : 0.0;
    const double at = double(position - beatOffsetFrames());
    const double first = lines[0];
    const double last = lines[count - 1];
    if (at < first)
        return spacing > 0.0 ? (at - first) / spacing : 0.0;
    // Handled before the search, so that lines[i + 1] below is a usable line.
    if (at >= last)
        return double(count - 1) + (spacing > 0.0 ? (at - last) / spacing : 0.0);
    const uint32_t i = lineAtOrBefore(lines, count, at);
    const double from = lines[i];
    return double(i) + (at - from) / (double(lines[i + 1]) - from);
}

double ZvTransport::positionAtLines(double at) const noexcept
{
    const double spacing = lineSpacing();
    const ZvBuffer<int>& lines = countedLines();
    const uint32_t count = usableLines(lines);
    if (count == 0)
        return at * spacing;
    const auto offset = double(beatOffsetFrames());
    if (at < 0.0)
        return double(lines[0]) + at * spacing + offset;
    if (at >= double(count - 1))
        return double(lines[count - 1]) + (at - double(count - 1)) * spacing + offset;
    const auto i = static_cast<uint32_t>(at);
    const double from = lines[i];
    return from + (at - double(i)) * (double(lines[i + 1]) - from) + offset;
}

int64_t ZvTransport::quantizedJumpTarget(int64_t target) noexcept
{
    return quantizedJumpTarget(target, currentPosition());
}

int64_t ZvTransport::quantizedJumpTarget(int64_t target, int64_t from, double shift) const noexcept
{
    // With quantizing off or no beat length the jump goes exactly where it was asked.
    if (quantizeDisabled_ || !(beatFrames_ > 0.0))
        return target;
    // Whole beats where the grid knows them (half a beat away would be the off-beat), counted on
    // the lines, so that the phase holds however far the jump and however the lines bend.
    const double start = linesAt(from) + shift;
    const double lines = linesAt(target) - start;
    // A count a rounding error short of a half still rounds away from the position.
    constexpr double kHalf = 0.5 + 1.0e-9;
    // Rounds to whole lines, halves away from zero: 2.4 becomes 2, 2.5 becomes 3 and -2.5 becomes
    // -3.
    const double steps = lines < 0.0 ? std::trunc(lines - kHalf) : std::trunc(lines + kHalf);
    // Whole steps are added to the starting count, so the place within the beat survives: from
    // 1.25 to a target at 4.1 is 2.85 lines, which rounds to 3 and lands at 4.25.
    return std::llround(positionAtLines(start + steps));
}

// ---- Buffer helpers

uint32_t ZvTransport::capacity(const ZvBufferList* target) const noexcept
{
    // The smallest buffer decides: 4096 bytes of interleaved stereo floats hold 512 frames.
    // Records without data are skipped, and if none has data the result is 0 rather than this
    // starting value.
    uint32_t frames = UINT32_MAX;
    bool any = false;
    for (uint32_t i = 0; i < target->count; ++i) {
        const ZvBufferRecord& record = target->buffers[i];
        if (!record.data)
            continue;
        any = true;
        frames = std::min(frames, record.byteSize / (kSampleBytes * channelsOf(record)));
    }
    return any ? frames : 0;
}

uint32_t ZvTransport::decode(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept
{
    if (frames == 0)
        return 0;
    // Points the view's records at the caller's memory from `offset` on, so the decoder is handed
    // the final destination. Records the target lacks get a null pointer and no bytes.
    ZvBufferList* view = stretchBuffers_->bufferList();
    for (uint32_t i = 0; i < view->count; ++i) {
        ZvBufferRecord& record = view->buffers[i];
        if (i < target->count && target->buffers[i].data) {
            assert(fits(target->buffers[i], offset, frames));
            record.data = samplesAt(target->buffers[i], offset);
            record.byteSize = frames * kSampleBytes * channelsOf(target->buffers[i]);
        } else {
            record.data = nullptr;
            record.byteSize = 0;
        }
    }
    const uint32_t packetFrames = std::max<uint32_t>(format_.framesPerPacket, 1);
    const uint32_t got = decoder_->read(frames / packetFrames, view, 0);
    // The view keeps no pointer into the caller's memory between reads.
    for (uint32_t i = 0; i < view->count; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
    // Never more than asked, as callers subtract the result from an unsigned count.
    return std::min(got, frames);
}

uint32_t ZvTransport::decodeReversed(ZvBufferList* target, uint32_t offset, uint32_t frames,
                                     int64_t endPosition) noexcept
{
    // Frames before 0 do not exist: the part of the output that would hold them is silence.
    const int64_t start = std::max<int64_t>(endPosition - frames, 0);
    // With an end at 100 and 256 frames wanted, start is 0, 100 frames are decoded and reversed,
    // and the other 156 follow as silence.
    const auto available = static_cast<uint32_t>(std::max<int64_t>(endPosition - start, 0));
    // The position is not put back afterwards; callers seek to where play should go on.
    decoder_->seek(start);
    const uint32_t got = decode(target, offset, available);
    // Filled before the reversal, so what is missing at the end of the track comes first in the
    // output.
    if (got < available)
        deliverSilence(target, offset + got, available - got);
    reverseFrames(target, offset, available);
    if (available < frames)
        deliverSilence(target, offset + available, frames - available);
    return got;
}

void ZvTransport::deliverSilence(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept
{
    const ZvBufferList* silence = silenceBuffers_->bufferList();
    for (uint32_t i = 0; i < target->count; ++i) {
        const ZvBufferRecord& record = target->buffers[i];
        if (!record.data)
            continue;
        assert(fits(record, offset, frames));
        const uint64_t frameBytes = uint64_t(kSampleBytes) * channelsOf(record);
        auto* out = reinterpret_cast<char*>(samplesAt(record, offset));
        const ZvBufferRecord* source = i < silence->count ? &silence->buffers[i] : nullptr;
        // Prepared silence is copied only where the channel counts agree, since its frames are
        // then the same size; other records get plain zeros.
        const bool sameLayout = source && source->data && channelsOf(*source) == channelsOf(record);
        uint32_t done = 0;
        while (done < frames) {
            // The silence buffers hold kSilenceFrames frames, so longer stretches are copied in
            // pieces.
            const uint32_t chunk = std::min(frames - done, kSilenceFrames);
            if (sameLayout)
                std::memcpy(out + done * frameBytes, source->data, chunk * frameBytes);
            else
                std::memset(out + done * frameBytes, 0, chunk * frameBytes);
            done += chunk;
        }
    }
}

void ZvTransport::reverseFrames(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept
{
    if (frames < 2)
        return;
    for (uint32_t i = 0; i < target->count; ++i) {
        const ZvBufferRecord& record = target->buffers[i];
        if (!record.data)
            continue;
        const uint32_t channels = channelsOf(record);
        float* first = samplesAt(record, offset);
        // Each channel is reversed on its own, so the order of channels within a frame does not
        // change.
        for (uint32_t c = 0; c < channels; ++c)
            reverseVector(first + c, static_cast<int32_t>(channels), frames);
    }
}

uint32_t ZvTransport::crossfade(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept
{
    if (fadePosition_ >= kFadeFrames || frames == 0)
        return 0;
    // A fade may span several reads: 64 frames in reads of 48 take 48 now and 16 in the next,
    // because fadePosition_ is kept.
    const uint32_t k = std::min(kFadeFrames - fadePosition_, frames);
    const ZvBufferList* fade = fadeBuffers_->bufferList();
    const float* rising = fadeWindow_.data() + fadePosition_;
    const float* falling = fadeWindow_.data() + kFadeFrames + fadePosition_;
    for (uint32_t i = 0; i < target->count; ++i) {
        const ZvBufferRecord& record = target->buffers[i];
        if (!record.data)
            continue;
        const uint32_t channels = channelsOf(record);
        float* out = samplesAt(record, offset);
        const bool hasFade = i < fade->count && fade->buffers[i].data && channelsOf(fade->buffers[i]) == channels;
        for (uint32_t c = 0; c < channels; ++c) {
            const auto stride = static_cast<int32_t>(channels);
            // Without captured sound of the same channel count, the new sound is only faded in.
            if (hasFade) {
                const float* old = samplesAt(fade->buffers[i], fadePosition_) + c;
                fadeVector(old, stride, falling, out + c, stride, rising, out + c, stride, k);
            } else {
                for (uint32_t f = 0; f < k; ++f)
                    out[int64_t(f) * stride + c] *= rising[f];
            }
        }
    }
    // Moved on after all the buffers are done, since every channel must use the same part of the
    // window.
    fadePosition_ += k;
    return k;
}

void ZvTransport::captureFadeForwards() noexcept
{
    // Takes the next frames in play order as the sound to fade out and leaves the decoder behind
    // them, so a jump must come after this call. An unfinished earlier fade is overwritten.
    ZvBufferList* fade = fadeBuffers_->bufferList();
    const uint32_t got = decode(fade, 0, kFadeFrames);
    if (got < kFadeFrames)
        deliverSilence(fade, got, kFadeFrames - got);
    fadePosition_ = 0;
}

void ZvTransport::captureFadeBackwards() noexcept
{
    // What plays next going backwards: the 64 frames before the position, last one first.
    const int64_t position = decoder_->position();
    decodeReversed(fadeBuffers_->bufferList(), 0, kFadeFrames, position);
    // Unlike the forward capture, this puts the decoder back, so a caller that wants to skip the
    // faded frames must move it.
    decoder_->seek(position);
    fadePosition_ = 0;
}

void ZvTransport::prepareSilence() noexcept
{
    if (silencePrepared_)
        return;
    dither_->setAddMode(false);
    dither_->processInPlace(kSilenceFrames, silenceBuffers_->bufferList());
    silencePrepared_ = true;
}

int64_t ZvTransport::jumpTo(int64_t position) noexcept
{
    decoder_->seek(std::max<int64_t>(position, 0));
    // The delegate hears where the decoder really landed. The plain seeks that carry play on from
    // read to read are not reported.
    const int64_t reached = decoder_->position();
    if (delegate_)
        delegate_->transportDidJump(reached);
    return reached;
}

void ZvTransport::performPendingJump() noexcept
{
    if (pendingPosition_ < 0)
        return;
    const int64_t to = pendingPosition_;
    // Cleared before the jump, so that currentPosition() called from the delegate no longer
    // answers with the waiting value.
    pendingPosition_ = -1;
    jumpTo(to);
}

// ---- Reading

uint32_t ZvTransport::read(uint32_t frames, ZvBufferList* buffers, uint32_t advance) noexcept
{
    if (!buffers || !decoder_)
        return 0;
    frames = std::min(frames, capacity(buffers));

    // Entering a roll, or leaving one for plain play, is settled before reading. Other requests
    // take effect after the read, or earlier inside the loop and roll readers.
    if (requestedMode_ != mode_) {
        if (mode_ == kModeReverseRoll && requestedMode_ == kModePlay) {
            // The roll ends by jumping to where the track would be; the next roll read does it.
            leaveRollRequested_ = true;
            requestedMode_ = kModeReverseRoll;
        } else if (requestedMode_ == kModeReverseRoll) {
            rollAnchor_ = -1;
            rollAdvance_ = 0;
            rollElapsed_ = 0;
            mode_ = kModeReverseRoll;
        }
    }

    uint32_t delivered = 0;
    switch (mode_) {
    case kModePlay:
        delivered = readPlain(frames, buffers, advance);
        break;
    case kModeLoop:
        delivered = readLoop(frames, buffers, advance);
        break;
    case kModeReverseRoll:
        delivered = readRoll(frames, buffers, advance);
        break;
    case kModePlayToPoint:
        delivered = readToPoint(frames, buffers, advance);
        break;
    default:
        break;
    }

    // A playing loop that must finish its turn keeps its mode; otherwise requests take effect.
    const int64_t loopLength = loopEnd_ - loopStart_;
    const bool loopHolds = mode_ == kModeLoop && !immediateLoopExit_ && loopLength >= kMinimumLoopFrames && playing_;
    if (!loopHolds && requestedMode_ != mode_) {
        switch (requestedMode_) {
        case kModePlay:
        case kModeReverseRoll:
            mode_ = requestedMode_;
            break;
        case kModeLoop:
        case kModePlayToPoint:
            // A range that is too short cancels the request: both modes fall back to plain play.
            if (loopLength >= kMinimumLoopFrames)
                mode_ = requestedMode_;
            else
                mode_ = requestedMode_ = kModePlay;
            break;
        default:
            break;
        }
    }

    const int64_t length = decoder_->frameCount();
    const int64_t position = decoder_->position();
    if (playing_ && delegate_) {
        // Overwrites whatever was decoded. With a length of 100000 frames, silence starts once the
        // position after a read reaches 97952.
        if (position + kEndSilenceFrames >= length)
            deliverSilence(buffers, 0, frames);
        // Reported once; a position back before the end arms it again.
        if (!endReported_ && position >= length + kEndReportFrames) {
            endReported_ = true;
            delegate_->transportDidReachEnd();
        }
    }
    if (endReported_ && position < length)
        endReported_ = false;

    // Lets the decode-ahead cache go on filling while nothing is read from it.
    decoder_->idle();
    return delivered;
}

uint32_t ZvTransport::readPlain(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept
{
    if (!playing_ && !playRequested_) {
        prepareSilence();
        deliverSilence(out, 0, frames);
        // The end of a fade-out that the stopping read could not finish.
        crossfade(out, 0, frames);
        // Also carries out a jump that was waiting when play stopped, as the stopping read leaves
        // it alone. With nothing playing it needs no capture.
        performPendingJump();
        return frames;
    }
    if (playRequested_ && !playing_) {
        // Fade in from silence.
        ZvBufferList* fade = fadeBuffers_->bufferList();
        deliverSilence(fade, 0, kFadeFrames);
        fadePosition_ = 0;
        performPendingJump();
    } else if (!playRequested_ && playing_) {
        // Fade out the music that would have played next, and stand where that fade ends, so
        // that a start goes on from the frame heard last. A held stop follows a brake to a
        // standstill and has nothing left to fade. The read's own frames are silence, heard by
        // nobody, and do not move the track.
        if (mode_ != kModePlayToPoint && !holdAtStop_) {
            if (direction_ < 0) {
                captureFadeBackwards();
                // The backward capture returned to the old position, so the faded frames are
                // stepped over here; the forward capture has already moved past them.
                decoder_->seek(std::max<int64_t>(decoder_->position() - int64_t(kFadeFrames), 0));
            } else {
                captureFadeForwards();
            }
        }
        advance = 0;
    } else if (pendingPosition_ >= 0) {
        // Captured before the jump, while the decoder still stands in the old sound.
        if (direction_ < 0)
            captureFadeBackwards();
        else
            captureFadeForwards();
        performPendingJump();
    }
    playing_ = playRequested_;

    const int64_t old = decoder_->position();
    if (direction_ > 0) {
        if (playing_) {
            // A short read silences the whole block, not just the missing part.
            if (decode(out, 0, frames) < frames)
                deliverSilence(out, 0, frames);
        } else {
            deliverSilence(out, 0, frames);
        }
        // Counts from the old position, not from where the decoder stopped: at 1000 with 512
        // frames and an advance of 256, the next read begins at 1256 and overlaps this one.
        decoder_->seek(old + advance);
    } else {
        if (playing_)
            decodeReversed(out, 0, frames, old);
        else
            deliverSilence(out, 0, frames);
        decoder_->seek(std::max<int64_t>(old - advance, 0));
    }
    crossfade(out, 0, frames);
    return frames;
}

uint32_t ZvTransport::readLoop(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept
{
    // Starting, stopping and jumping are the plain read's work.
    if (!steadilyPlaying() || pendingPosition_ >= 0)
        return readPlain(frames, out, advance);
    const int64_t position = decoder_->position();

    // Progress counts turns of four beats, so a short loop asked to end still ends on a bar.
    if (beatFrames_ > 0.0) {
        const double turn = 4.0 * beatFrames_;
        // The first value comes from the position: 44100 frames into the loop with a beat of 22050
        // is 44100 / 88200 = 0.5. Later reads add their advance. Backwards the count is negative.
        if (loopProgress_ == kProgressUnset) {
            if (requestedMode_ == kModeLoop && position >= loopStart_)
                loopProgress_ = static_cast<float>(double(position - loopStart_) / turn * direction_);
        } else {
            loopProgress_ += static_cast<float>(double(advance) / turn * direction_);
        }
        if (loopProgress_ != kProgressUnset) {
            if (loopProgress_ >= kProgressTurn)
                loopProgress_ = 1.0f;
            else if (loopProgress_ <= -kProgressTurn)
                loopProgress_ = -1.0f;
        }
    }

    const int64_t loopLength = loopEnd_ - loopStart_;
    // Loops of nearly four beats or more, and any loop with immediate exit, take a new mode at
    // once; with a beat of 20000 the limit is 77500 frames. Without a beat length the limit is 0.
    // Shorter loops wait for a wrap.
    if (double(loopLength) >= 3.875 * beatFrames_ || immediateLoopExit_) {
        mode_ = requestedMode_;
        if (mode_ != kModeLoop)
            return readPlain(frames, out, advance);
    }

    if (direction_ > 0) {
        // Also true when the position is already past the end; wrapForwards() then folds it back
        // into the loop.
        if (position + int64_t(frames) > loopEnd_)
            return wrapForwards(frames, out, advance, position);
    } else if (!startedBeforeLoopEnd_) {
        if (position - int64_t(frames) < loopStart_)
            return wrapBackwards(frames, out, advance, position);
    }
    return readPlain(frames, out, advance);
}

// Plays up to the loop end and on from its start within one read. For a loop of 10000 to 20000,
// position 19900, and 512 for both frames and advance, 100 frames play before the end, the decoder
// lands on 10000, 412 more follow, and it is left at 10412.
uint32_t ZvTransport::wrapForwards(uint32_t frames, ZvBufferList* out, uint32_t advance, int64_t position) noexcept
{
    // At least 1, because an empty loop would otherwise divide by zero. In a loop of 10000 to
    // 20000, position 32000 overshoots by 12000 % 10000 = 2000 and lands on 12000.
    const int64_t loopLength = std::max<int64_t>(loopEnd_ - loopStart_, 1);
    const auto before = static_cast<uint32_t>(std::clamp<int64_t>(loopEnd_ - position, 0, frames));
    // Already past the end: land as far past the start, within one turn of the loop.
    const int64_t overshoot = position > loopEnd_ ? (position - loopEnd_) % loopLength : 0;

    const uint32_t got = decode(out, 0, before);
    if (got < before)
        deliverSilence(out, got, before - got);
    // An earlier fade gets its share of these frames before the capture below overwrites it.
    crossfade(out, 0, before);
    captureFadeForwards();
    const int64_t landing = jumpTo(loopStart_ + overshoot);
    const uint32_t rest = frames - before;
    const uint32_t after = decode(out, before, rest);
    if (after < rest)
        deliverSilence(out, before + after, rest - after);
    crossfade(out, before, rest);
    // An advance short of the loop end (overlapping reads) has not wrapped the position yet.
    decoder_->seek(advance >= before ? landing + (advance - before) : position + advance);

    // Once wrapped, play that turns backwards wraps at the loop start too.
    startedBeforeLoopEnd_ = false;
    // A short loop lets go only at a wrap with its turn complete: a one-beat loop played from its
    // start goes round four times. If progress was never set, the first wrap is enough.
    if ((loopProgress_ != kProgressUnset && loopProgress_ >= kProgressTurn) ||
        (loopProgress_ == kProgressUnset && requestedMode_ != kModeLoop)) {
        loopProgress_ = 0.0f;
        mode_ = requestedMode_;
    }
    return before + after;
}

// The mirror of wrapForwards(): in a loop of 10000 to 20000, position 10100 with 512 for frames
// and advance plays 100 frames down to the start, lands on 20000 and is left at 19588.
uint32_t ZvTransport::wrapBackwards(uint32_t frames, ZvBufferList* out, uint32_t advance, int64_t position) noexcept
{
    const int64_t loopLength = std::max<int64_t>(loopEnd_ - loopStart_, 1);
    const auto before = static_cast<uint32_t>(std::clamp<int64_t>(position - loopStart_, 0, frames));
    const int64_t overshoot = position < loopStart_ ? (loopStart_ - position) % loopLength : 0;

    decodeReversed(out, 0, before, position);
    crossfade(out, 0, before);
    // decodeReversed() has moved the decoder, and the backward capture works from its current
    // position.
    decoder_->seek(position - before);
    captureFadeBackwards();
    const int64_t landing = jumpTo(loopEnd_ - overshoot);
    const uint32_t rest = frames - before;
    const uint32_t after = decodeReversed(out, before, rest, landing);
    crossfade(out, before, rest);
    decoder_->seek(std::max<int64_t>(advance >= before ? landing - (advance - before) : position - advance, 0));

    if ((loopProgress_ != kProgressUnset && loopProgress_ <= -kProgressTurn) ||
        (loopProgress_ == kProgressUnset && requestedMode_ != kModeLoop)) {
        loopProgress_ = 0.0f;
        mode_ = requestedMode_;
    }
    return before + after;
}

uint32_t ZvTransport::readToPoint(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept
{
    if (!playing_)
        return readPlain(frames, out, advance);
    if (pendingPosition_ >= 0) {
        // Jumps while playing are crossfaded like every other.
        if (direction_ < 0)
            captureFadeBackwards();
        else
            captureFadeForwards();
        performPendingJump();
    }
    if (loopEnd_ - loopStart_ < kMinimumLoopFrames) {
        // Only mode_ is set here; read() finds the same short range afterwards and drops the
        // request as well.
        mode_ = kModePlay;
        return readPlain(frames, out, advance);
    }
    if (!playRequested_)
        return readPlain(frames, out, advance);

    const int64_t position = decoder_->position();
    if (direction_ > 0) {
        // With an end at 50000 play stops at 48976: from 48800, a read of 512 gives 176 frames of
        // music and then the fade over silence. A position already past this point fades at once.
        const int64_t stopAt = loopEnd_ - kPlayToPointLead;
        if (position + int64_t(frames) <= stopAt)
            return readPlain(frames, out, advance);
        const auto before = static_cast<uint32_t>(std::clamp<int64_t>(stopAt - position, 0, frames));
        const uint32_t got = decode(out, 0, before);
        if (got < before)
            deliverSilence(out, got, before - got);
        crossfade(out, 0, before);
        captureFadeForwards();
        deliverSilence(out, before, frames - before);
        crossfade(out, before, frames - before);
    } else {
        // Backwards the stop is at the range start itself, with no lead.
        if (position - int64_t(frames) >= loopStart_)
            return readPlain(frames, out, advance);
        const auto before = static_cast<uint32_t>(std::clamp<int64_t>(position - loopStart_, 0, frames));
        decodeReversed(out, 0, before, position);
        crossfade(out, 0, before);
        decoder_->seek(position - before);
        captureFadeBackwards();
        // Steps over the frames that fade out, since the capture put the decoder back; jumpTo()
        // keeps the result from going below 0.
        jumpTo(position - before - int64_t(kFadeFrames));
        deliverSilence(out, before, frames - before);
        crossfade(out, before, frames - before);
    }
    // The player sees play end; the next read stops without a second fade.
    playRequested_ = false;
    return frames;
}

uint32_t ZvTransport::readRoll(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept
{
    // A roll runs only in forward play; turning backwards ends it without the jump ahead.
    if (direction_ < 0) {
        mode_ = requestedMode_ = kModePlay;
        leaveRollRequested_ = false;
        return readPlain(frames, out, advance);
    }
    if (!steadilyPlaying())
        return readPlain(frames, out, advance);

    if (leaveRollRequested_) {
        // Without an anchor the roll was ended before it began, so there is no jump to make.
        // Otherwise an anchor of 100000 after 30000 frames of roll goes on at 130000.
        if (rollAnchor_ >= 0) {
            // Fade out the reversed sound and go on where the track would be had it played on.
            captureFadeBackwards();
            jumpTo(rollAnchor_ + rollAdvance_);
        }
        mode_ = requestedMode_ = kModePlay;
        rollAnchor_ = -1;
        rollAdvance_ = 0;
        rollElapsed_ = 0;
        leaveRollRequested_ = false;
        return readPlain(frames, out, advance);
    }

    if (rollAnchor_ < 0) {
        rollAnchor_ = decoder_->position();
        captureFadeForwards();
        // Starts a sixth of a chunk ahead: with a chunk of 12000 and an anchor at 100000, the
        // first chunk plays from 102000 down to 90000.
        jumpTo(rollAnchor_ + rollChunk() / 6);
    }
    rollAdvance_ += advance;

    const int64_t position = decoder_->position();
    if (int64_t(rollElapsed_) + advance >= rollChunk()) {
        // The chunk ends inside this read: play its last frames, then jump one beat on from
        // where it ended (the track has run on by the chunk's length) and start the next.
        const auto before = static_cast<uint32_t>(std::clamp<int64_t>(rollChunk() - rollElapsed_, 0, frames));
        decodeReversed(out, 0, before, position);
        crossfade(out, 0, before);
        const int64_t boundary = std::max<int64_t>(position - before, 0);
        decoder_->seek(boundary);
        captureFadeBackwards();
        // After a chunk of 12000 that ended at 90000, the next starts at 114000, one chunk beyond
        // the 102000 where the last one started.
        const int64_t landing = jumpTo(boundary + 2 * rollChunk());
        const uint32_t rest = frames - before;
        decodeReversed(out, before, rest, landing);
        crossfade(out, before, rest);
        // With a chunk of 12000, 11700 frames played and an advance of 512, 300 frames finish the
        // old chunk and 212 count towards the new one.
        const int64_t intoChunk = int64_t(advance) - before;
        decoder_->seek(std::max<int64_t>(landing - intoChunk, 0));
        // Count what the new chunk has already played, so chunks keep the beat's length.
        rollElapsed_ = static_cast<int32_t>(std::max<int64_t>(intoChunk, 0));
    } else {
        decodeReversed(out, 0, frames, position);
        crossfade(out, 0, frames);
        // Moves back by the advance alone, so overlapping reads work in reverse too.
        decoder_->seek(std::max<int64_t>(position - advance, 0));
        rollElapsed_ += static_cast<int32_t>(advance);
    }
    return frames;
}

} // namespace Zelvora::Audio
