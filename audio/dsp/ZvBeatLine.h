// ZvBeatLine: finds where a track's beats follow one tempo and fits those stretches' beat lines
// as straight lines through all of their hits. A steady track (one tempo, one phase, the usual
// dance track) is one stretch from its first frame to its last; its lines cannot creep through
// an intro or slide after a breakdown, because every kick of the track sets them. Where the hits
// stray from any one line (a live drummer, a tempo change) no stretch is found, and the beat
// detector's tracked lines stay. Used on the scanner's thread by the beat detector.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace Zelvora::Dsp {

class ZvBeatLine
{
public:
    // Frames per value of the hit envelope.
    static constexpr uint32_t kEnvelopeFrames = 64;

    // A sound's attack: where it starts (frames) and how much the envelope rises there.
    struct Hit
    {
        double frame;
        double strength;
    };

    // `rate` is the track's sample rate, `frames` its length; `cancelled` is read in every loop.
    ZvBeatLine(uint32_t rate, int64_t frames, const std::atomic<bool>& cancelled) noexcept;

    // The attacks of an envelope sampled every kEnvelopeFrames frames (a peak follower's
    // largest value in each block) of a track at `rate`.
    static std::vector<Hit> hitsOf(std::span<const float> envelope, uint32_t rate);

    // The half-beat lines (frames, in order, from the track's start to its end) of a track whose
    // hits follow one tempo near `bpm` (within kTempoReach BPM; a tempo typed into a tag can be a
    // little off) from its first frame to its last, with the half beat measured from its hits in
    // `halfBeat`; empty when its beats move, it has none, or the work was cancelled.
    std::vector<double> steadyLines(std::span<const Hit> hits, double bpm, double* halfBeat);

    // The half-beat lines (frames, in order, from the track's start to its end) of a track whose
    // beats move (a live drummer's drifting tempo): a line fitted through the hits of a few bars
    // at a time, walked from the bars that the tempo near `bpm` fits best to either end, with one
    // line for every half beat through the bends and steps, so that every other line is a beat all
    // through. Empty when the track has no hits to follow or the work was cancelled.
    std::vector<double> bentLines(std::span<const Hit> hits, double bpm);

    // How far (BPM) from the given tempo the beats' tempo is looked for.
    static constexpr double kTempoReach = 0.6;

private:
    // Half-beat lines at `firstLine + n * halfBeat` frames, covering the frames `from` to `to`.
    struct Stretch
    {
        double firstLine;
        double halfBeat;
        double from;
        double to;
    };
    struct Line
    {
        double firstLine;
        double halfBeat;
    };
    // The tempo (within `reach` BPM of `bpm`, in steps of `step`) and phase at which the hits,
    // folded onto one half beat, pile up highest; false when cancelled or there are no hits.
    bool foldedLine(std::span<const Hit> hits, double bpm, double reach, double step, Line* line) const;
    // The line fitted by least squares through the strong hits within `reach` frames of `line`
    // whose frames lie between `from` and `to`; `line` itself when there are too few.
    Line fitted(std::span<const Hit> hits, const Line& line, double reach, double from, double to) const;
    // The stretches of `hits` that follow one tempo near `bpm`, in order; none when the track has
    // no steady beat or the work was cancelled. The half beat of every stretch is measured from its
    // hits.
    std::vector<Stretch> steadyStretches(std::span<const Hit> hits, double bpm);
    // Whether the hits from frame `from` to before `to` follow `line`'s tempo, at any phase.
    bool keepsTempo(std::span<const Hit> hits, const Line& line, double from, double to) const;
    // Sets the strength from which a hit is strong.
    void measureStrongHits(std::span<const Hit> hits);
    // The hits (in order) from frame `from` to before `to`.
    static std::span<const Hit> hitsBetween(std::span<const Hit> hits, double from, double to);
    // The share of the strong hits' strength within `reach` frames of `line`'s lines, leaving out
    // hits half way between two lines; -1 when too few hits are left to tell.
    double agreement(std::span<const Hit> hits, const Line& line, double reach) const;
    // The strong hits' strength near `line`'s lines (within `reach` frames), on the lines whose
    // number (counted from its first line, plus `offset`) is even and on all.
    struct Sides
    {
        double even = 0.0;
        double all = 0.0;
    };
    Sides sidesOf(std::span<const Hit> hits, const Line& line, double reach, int64_t offset) const;
    // Where, walking `direction` (1 on, -1 back) through `hits`, the strong hits stop lying on
    // `from`'s lines and lie on `to`'s (within `reach` frames, the nearer the more): the frame
    // between the two hits where the split explains the most strength.
    double changeOver(std::span<const Hit> hits, const Line& from, const Line& to, double reach, int direction) const;
    // Where the first line may lie: a sound on the track's first frame has its line before it, by
    // the attack taken off the hits.
    double earliestLine() const noexcept;
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

    uint32_t rate_;
    int64_t frames_;
    double strongHit_ = 0.0;
    const std::atomic<bool>& cancelled_;
};

} // namespace Zelvora::Dsp
