// ZvTransport: reads a deck's decoded track for its player. It keeps the read position of a
// ZvDecoderFile (the decode-ahead cache), reads forwards or backwards, plays loops, plays up to a
// point and stops, plays half-beat chunks backwards while the track position runs on (the
// reverse roll), snaps positions to the beat grid, and smooths every start, stop, jump and loop
// wrap with a 64-frame crossfade.
// Owned by one player (deck player, pre-listen player). Every operation, the setters included,
// runs on the audio thread inside that player's render (its parameters arrive through its event
// list) or while the player is not rendering; the transport takes no lock of its own.
#pragma once

#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDither.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvTransportDelegate.h"
#include "foundation/ZvBuffer.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <array>
#include <cstdint>

namespace Zelvora::Audio {

class ZvTransport : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTransport", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Read modes.
    static constexpr int32_t kModePlay = 0;
    static constexpr int32_t kModeLoop = 2;
    static constexpr int32_t kModeReverseRoll = 3;
    static constexpr int32_t kModePlayToPoint = 4;

    // Frames of every crossfade; the window holds twice as many (rising, then falling half).
    static constexpr uint32_t kFadeFrames = 64;
    // Frames of prepared silence; no render asks for more in one call.
    static constexpr uint32_t kSilenceFrames = 8192;
    // Loops and play-to-point ranges shorter than this are not played as such.
    static constexpr int64_t kMinimumLoopFrames = 128;
    // The delegate is told of the end once a playing read has run this far past it.
    static constexpr int64_t kEndReportFrames = 8192;

    // A bare transport, count 1, in the start state with no decoder.
    static ZvTransport* alloc();
    // Keeps `decoder` and `delegate` (not retained) and makes the silence, fade and view
    // buffers and the dither for the decoder's format. Releases itself and answers null for a
    // null decoder, a format other than 32-bit float, or when a buffer cannot be made.
    virtual ZvTransport* initWithDecoder(Codecs::ZvDecoderFile* decoder, ZvTransportDelegate* delegate);
    static ZvObjectPtr<ZvTransport> transportWithDecoder(Codecs::ZvDecoderFile* decoder,
                                                         ZvTransportDelegate* delegate);

    // Audio thread. Fills `frames` frames of `buffers` (laid out in the decoder's format, at
    // most as many frames as its smallest buffer holds) and moves the decoder position by
    // `advance` in the current direction, so a time-stretching player can read overlapping
    // blocks. Answers the frames delivered. No allocation, no lock; the decoder's read, seek
    // and idle are called on this thread.
    virtual uint32_t read(uint32_t frames, ZvBufferList* buffers, uint32_t advance) noexcept;

    // Requests a read mode; the next reads take it over (a loop only once it is long enough,
    // and a running loop only at its wrap while immediate loop exit is off). A reverse roll is
    // refused while the half beat is 0 or the direction is backwards.
    void setMode(int32_t mode) noexcept;
    int32_t mode() const noexcept { return mode_; }
    // Play is taken over by the next read, which makes the crossfade. `hold` stops without
    // fading out and without moving on (the player has brought the sound to a standstill).
    void setPlaying(bool play, bool hold) noexcept;
    bool playRequested() const noexcept { return playRequested_; }
    // +1 forwards, -1 backwards; larger values count as their sign, 0 is ignored.
    void setDirection(int32_t direction) noexcept;
    // The loop (and the range of play to a point). Negative positions become 0; each end
    // pushes the other so that start <= end.
    void setLoopStart(int64_t position) noexcept;
    void setLoopEnd(int64_t position) noexcept;
    int64_t loopStart() const noexcept { return loopStart_; }
    int64_t loopEnd() const noexcept { return loopEnd_; }
    // Jumps there (negative gives 0) at the next read.
    void setPendingPosition(int64_t position) noexcept;
    bool jumpPending() const noexcept { return pendingPosition_ >= 0; }
    // Jumps there (negative gives 0) at once and ends a crossfade under way: for a player that
    // fades the sound itself.
    void moveTo(int64_t position) noexcept;
    // Moves by `delta` frames in the current direction (not below 0): pending while playing,
    // at once while stopped.
    void nudge(int64_t delta) noexcept;
    // The pending position, the position a reverse roll would have reached, or the decoder's;
    // 0 without a decoder.
    int64_t currentPosition() noexcept;
    // The decoder's length in frames (0 without a decoder).
    int64_t frameCount() noexcept;
    // The delegate's end report counts as not given: the next read looks for the end again.
    // For an owner that does not know yet where the track ends.
    void reviewEnd() noexcept { endReported_ = false; }

    // Frames per beat as the tempo gives them, fraction and all (a beat is rarely a whole
    // number of frames, and a jump counted in truncated beats would drift off the beat by the
    // fraction at every beat it crosses). Not below 0; 0 means no beat.
    void setBeatLength(double frames) noexcept;
    double beatLength() const noexcept { return beatFrames_; }
    // Limited to [-1, 1]; the fraction of a half beat that snapped positions are moved by.
    void setBeatOffset(float offset) noexcept;
    float beatOffset() const noexcept { return beatOffset_; }
    // Off: a short loop asked to end keeps looping until its progress reaches a whole turn.
    void setImmediateLoopExit(bool immediate) noexcept { immediateLoopExit_ = immediate; }
    void resetLoopProgress() noexcept { loopProgress_ = kProgressUnset; }

    // The track's beat grid, ascending, filled by the player: the entries followed by 10 more
    // (the search never reads the last 10).
    ZvBuffer<int>& beatPositions() noexcept { return beatPositions_; }
    // The grid entry nearest `position`, moved by the beat offset; `position` itself while the
    // grid has fewer than 11 entries.
    int64_t snapToBeat(int64_t position) const noexcept;
    // The grid's beats among its half beats (the entries a bar mark counts whole beats from),
    // laid out as the grid is; empty when the grid marks no bars and only its half beats are known.
    ZvBuffer<int>& beatLines() noexcept { return beatLines_; }
    bool knowsBeats() const noexcept { return beatLines_.count() >= kSearchPadding + 1; }
    // Takes over both grids (malloc'd, each followed by 10 spare entries), or empties both.
    void adoptGrid(int* halfBeats, uint32_t halfBeatCount, int* beats, uint32_t beatCount);
    void clearGrid() { adoptGrid(nullptr, 0, nullptr, 0); }
    // The beat nearest `position`, moved by the beat offset as snapToBeat moves it; snapToBeat's
    // answer while the grid's beats are not known.
    int64_t snapToWholeBeat(int64_t position) const noexcept;
    // Quantize: while it is on (the default), jumps, cues and loop entries the player asks
    // for land a whole number of beats (of half beats while the grid's beats are not known)
    // from the current position, so the beat phase survives the jump. Switched off, they land
    // exactly where asked.
    void setQuantizeDisabled(bool disabled) noexcept { quantizeDisabled_ = disabled; }
    bool quantizeDisabled() const noexcept { return quantizeDisabled_; }
    // Where a jump to `target` lands: with quantize on and a beat length set, the whole number
    // of lines (linesAt) from currentPosition() that comes nearest `target` (halves round away
    // from the position), at the same fraction of its line's beat as the position; otherwise
    // `target` itself.
    int64_t quantizedJumpTarget(int64_t target) noexcept;
    // The same, counted from `from` (a player that hears another frame than it reads); `shift`
    // (in lines) moves the phase carried over, for a player whose lock holds it elsewhere than
    // it stands.
    int64_t quantizedJumpTarget(int64_t target, int64_t from, double shift = 0.0) const noexcept;
    // The lines that quantized moves count: the grid's beats where it knows them, else its half
    // beats, moved by the beat offset as snapped positions are; without a grid, half beats of
    // the beat length from frame 0. Where the grid's lines bend (a tempo change, a live drummer)
    // a beat is the way from one line to the next, whatever its length.
    bool hasGrid() const noexcept { return usableLines(beatPositions_) != 0; }
    double linesPerBeat() const noexcept { return knowsBeats() ? 1.0 : 2.0; }
    // Where `position` lies on those lines: the number of the line at or before it plus the
    // fraction of the way to the next. Before the first line and after the last, lines go on
    // at the beat length.
    double linesAt(int64_t position) const noexcept;
    // The frame (not rounded) at `lines` on the same count.
    double positionAtLines(double lines) const noexcept;
    // The crossfade's window: kFadeFrames rising, then kFadeFrames falling.
    const float* fadeWindow() const noexcept { return fadeWindow_.data(); }

    // Back to the start state for a new track: stopped, forwards, mode 0, no pending position,
    // a beat of 44100 frames, fades cleared. The loop points, grid and decoder stay.
    void reset() noexcept;

    ZvTransport(const ZvTransport&) = delete;
    ZvTransport& operator=(const ZvTransport&) = delete;
    ~ZvTransport() override;

protected:
    ZvTransport();

private:
    static constexpr float kProgressUnset = -2.0f;
    static constexpr double kStartBeatFrames = 44100.0;
    // The grids carry this many entries past their last line, which the search never reads.
    static constexpr uint32_t kSearchPadding = 10;

    // The entries of `lines` that are lines: neither the padding nor a closing word after the
    // last line (an entry not above the one before it).
    static uint32_t usableLines(const ZvBuffer<int>& lines) noexcept;
    // The last of the first `count` entries at or before `position` (0 when none is).
    static uint32_t lineAtOrBefore(const ZvBuffer<int>& lines, uint32_t count, double position) noexcept;
    // The entry of `lines` nearest `position`.
    static int64_t nearestLine(const ZvBuffer<int>& lines, int64_t position) noexcept;
    // Frames the beat offset moves snapped positions by.
    int64_t beatOffsetFrames() const noexcept;
    int64_t withBeatOffset(int64_t line) const noexcept { return line + beatOffsetFrames(); }
    const ZvBuffer<int>& countedLines() const noexcept { return knowsBeats() ? beatLines_ : beatPositions_; }
    // Frames from one counted line to the next outside the grid.
    double lineSpacing() const noexcept { return beatFrames_ / linesPerBeat(); }
    // Frames of one chunk of the reverse roll: half a beat, whole frames.
    int64_t rollChunk() const noexcept { return static_cast<int64_t>(beatFrames_ * 0.5); }

    uint32_t readPlain(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept;
    uint32_t readLoop(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept;
    uint32_t readToPoint(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept;
    uint32_t readRoll(uint32_t frames, ZvBufferList* out, uint32_t advance) noexcept;
    uint32_t wrapForwards(uint32_t frames, ZvBufferList* out, uint32_t advance, int64_t position) noexcept;
    uint32_t wrapBackwards(uint32_t frames, ZvBufferList* out, uint32_t advance, int64_t position) noexcept;
    bool steadilyPlaying() const noexcept { return playing_ && playRequested_; }

    // Buffer helpers; frame offsets and counts never reach past a list's byte sizes.
    uint32_t decode(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept;
    uint32_t decodeReversed(ZvBufferList* target, uint32_t offset, uint32_t frames, int64_t endPosition) noexcept;
    void deliverSilence(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept;
    void reverseFrames(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept;
    // The crossfade in progress over `frames` frames from `offset`; answers the frames faded.
    uint32_t crossfade(ZvBufferList* target, uint32_t offset, uint32_t frames) noexcept;
    // Reads the 64 frames that would play next into the fade buffers (padded with silence) and
    // restarts the crossfade.
    void captureFadeForwards() noexcept;
    void captureFadeBackwards() noexcept;
    void prepareSilence() noexcept;
    int64_t jumpTo(int64_t position) noexcept;
    void performPendingJump() noexcept;
    uint32_t capacity(const ZvBufferList* target) const noexcept;

    ZvBuffer<int> beatPositions_;
    ZvBuffer<int> beatLines_;
    ZvObjectPtr<Codecs::ZvDecoderFile> decoder_;
    ZvObjectPtr<Dsp::ZvDither> dither_;
    ZvStreamDescription format_{};
    float beatOffset_ = 0.0f;
    int32_t mode_ = kModePlay;
    int64_t loopStart_ = 0;
    int64_t loopEnd_ = 0;
    int32_t direction_ = 1;
    int64_t pendingPosition_ = -1;
    bool endReported_ = false;
    int32_t requestedMode_ = kModePlay;
    bool playing_ = false;
    bool playRequested_ = false;
    bool startedBeforeLoopEnd_ = false;
    bool holdAtStop_ = false;
    bool leaveRollRequested_ = false;
    int32_t rollElapsed_ = 0;
    int64_t rollAnchor_ = -1;
    int64_t rollAdvance_ = 0;
    double beatFrames_ = kStartBeatFrames;
    ZvObjectPtr<ZvAudioBuffers> stretchBuffers_;  // records only, pointed into other lists
    ZvObjectPtr<ZvAudioBuffers> fadeBuffers_;     // 64 frames
    ZvObjectPtr<ZvAudioBuffers> silenceBuffers_;  // 8192 frames of dithered silence
    std::array<float, 2 * kFadeFrames> fadeWindow_{};
    uint32_t fadePosition_ = kFadeFrames;
    float loopProgress_ = kProgressUnset;
    bool immediateLoopExit_ = true;
    bool silencePrepared_ = false;
    bool quantizeDisabled_ = false;
    ZvTransportDelegate* delegate_ = nullptr;
};

} // namespace Zelvora::Audio
