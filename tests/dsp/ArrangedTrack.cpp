/*
 * Lays out the parts of an arrangement on a time line and adds its sounds one by one into a mono
 * mix. arrangedTrack takes the part starts from arrangedParts, fills the intro and both bodies bar
 * by bar through addGrooveBar, writes the breakdown itself, and copies the scaled mix to both
 * channels. A single noise generator is passed through the calls that need one, so their order is
 * part of the sound: an added, dropped or moved hit changes the noise of those after it.
 * kickFigures works the other way round, measuring noted kicks against the lines of a grid.
 */
#include "tests/dsp/ArrangedTrack.h"

#include "tests/dsp/FixtureSounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace AnalysisFixture {

namespace {

constexpr int kBeatsPerBar = 4;
constexpr int kCrackBars = 2;
constexpr double kHatLevel = 0.25;
constexpr double kClapLevel = 0.45;
constexpr double kCrackLevel = 0.3;
constexpr double kPadLevel = 0.05;
constexpr double kRiffLevel = 0.35;
// The whole mix, so that it peaks below full scale once written to a file.
constexpr float kMasterLevel = 0.7f;
// A bar's bass root: A, A, C, G.
constexpr double kBassNotes[4] = {55.0, 55.0, 65.41, 49.0};
constexpr double kRiffNotes[5] = {440.0, 523.25, 659.26, 587.33, 493.88};

// Rounds to the nearest frame instead of cutting off, so a hit and the kick noted for it are less
// than one frame from the exact time: 0.1 s at 44100 Hz is frame 4410.
int64_t frameAt(double seconds, uint32_t rate)
{
    return std::llround(seconds * rate);
}

// The hat half way through the beat plays in each pattern at the full level. Eighths add a soft
// one on the beat, and sixteenths add that one and two more at 0.25 and 0.75 of the beat.
void addHats(std::vector<float>& mix, double beatStart, double beat, const Arrangement& arrangement, uint32_t rate,
             Noise& noise)
{
    addHat(mix, frameAt(beatStart + 0.5 * beat, rate), rate, noise, kHatLevel);
    if (arrangement.hats == Arrangement::Hats::OffBeats)
        return;
    addHat(mix, frameAt(beatStart, rate), rate, noise, arrangement.softHatLevel);
    if (arrangement.hats == Arrangement::Hats::Sixteenths)
        for (double at : {0.25, 0.75})
            addHat(mix, frameAt(beatStart + at * beat, rate), rate, noise, arrangement.softHatLevel);
}

// A bar of the groove from `barStart`: hats, a clap on 2 and 4, the off-beat bass and, with
// `kicks`, a kick on every beat (noted in `beats`).
void addGrooveBar(std::vector<float>& mix, std::vector<int64_t>& beats, double barStart, int bar, double beat,
                  const Arrangement& arrangement, bool kicks, bool bass, uint32_t rate, Noise& noise)
{
    for (int b = 0; b < kBeatsPerBar; ++b) {
        const double beatStart = barStart + b * beat;
        if (kicks) {
            // The frame is worked out once and used for both the list and the sound, so the noted
            // kick is exactly where the sound starts.
            const int64_t kick = frameAt(beatStart, rate);
            beats.push_back(kick);
            addKickSound(mix, kick, rate, arrangement.kick, noise);
        }
        addHats(mix, beatStart, beat, arrangement, rate, noise);
        // Beats count from 0 here, so the odd ones are beats 2 and 4 of the bar.
        if (b % 2 == 1)
            addClap(mix, frameAt(beatStart, rate), rate, noise, kClapLevel);
        if (bass)
            addNote(mix, {beatStart + 0.5 * beat, kBassNotes[bar % 4], 0.4 * beat, arrangement.bassLevel, 0.0, 0.004, 0.0, 2},
                    rate);
    }
}

} // namespace

ArrangedParts arrangedParts(const Arrangement& arrangement)
{
    // At 128 BPM a bar lasts 4 * 60 / 128 = 1.875 s. With the default arrangement the body starts
    // at 0.1 + 16 * 1.875 = 30.1 s, the breakdown at 120.1 s, the last body at 150.1 s, and the
    // track is 241.1 s long.
    const double bar = kBeatsPerBar * 60.0 / arrangement.bpm;
    ArrangedParts parts{};
    parts.intro = arrangement.lead;
    parts.cracks = parts.intro + arrangement.introBars * bar;
    // Without cracks this adds nothing, so the cracks and the body share one start.
    parts.body = parts.cracks + (arrangement.cracks ? kCrackBars : 0) * bar;
    parts.breakdown = parts.body + arrangement.bodyBars * bar;
    parts.lastBody = parts.breakdown + arrangement.breakdownBars * bar;
    parts.end = parts.lastBody + arrangement.lastBodyBars * bar;
    parts.seconds = parts.end + arrangement.tail;
    return parts;
}

Track arrangedTrack(const Arrangement& arrangement, uint32_t rate)
{
    const ArrangedParts parts = arrangedParts(arrangement);
    const double beat = 60.0 / arrangement.bpm;
    const double bar = kBeatsPerBar * beat;
    std::vector<float> mix(size_t(parts.seconds * rate), 0.0f);
    Track track;
    // The fixed seed makes repeated calls with one arrangement and rate give the same samples.
    Noise noise{2026};

    addPad(mix, rate);
    // The bar number restarts at 0 in each part, so the walk of bass roots begins again at its
    // first note there.
    for (int b = 0; b < arrangement.introBars; ++b)
        addGrooveBar(mix, track.beats, parts.intro + b * bar, b, beat, arrangement, false, arrangement.introBass, rate,
                     noise);
    if (arrangement.cracks)
        for (int b = 0; b < kCrackBars * kBeatsPerBar; ++b)
            for (double at : {0.25, 0.75})
                addSnare(mix, frameAt(parts.cracks + (b + at) * beat, rate), rate, noise, kCrackLevel);
    for (int b = 0; b < arrangement.bodyBars; ++b)
        addGrooveBar(mix, track.beats, parts.body + b * bar, b, beat, arrangement, true, true, rate, noise);

    // The breakdown: a chord held over it, rising in over a second, the riff and the kicks on it.
    const double breakdownLength = parts.lastBody - parts.breakdown;
    // The ratios make a chord of 220, 264 and 330 Hz. An arrangement without breakdown bars skips
    // it, as the notes would have no length.
    if (arrangement.breakdownBars > 0)
        for (double ratio : {1.0, 1.2, 1.5})
            addNote(mix, {parts.breakdown, 220.0 * ratio, breakdownLength, kPadLevel, 0.0, 1.0, 0.0, 4}, rate);
    // A note must start more than half a beat before the breakdown ends. Over 16 bars (64 beats)
    // the last one is n = 84, at beat 63; n = 85 would start at 63.75, past the limit of 63.5.
    // With no breakdown the condition fails at n = 0.
    if (arrangement.riff)
        for (int n = 0; n * 0.75 * beat < breakdownLength - 0.5 * beat; ++n)
            addNote(mix, {parts.breakdown + n * 0.75 * beat, kRiffNotes[n % 5], 0.6 * beat, kRiffLevel, 0.09, 0.002, 0.0, 4},
                    rate);
    if (arrangement.breakdownKicks)
        for (int b = 0; b < arrangement.breakdownBars * kBeatsPerBar; ++b) {
            const int64_t kick = frameAt(parts.breakdown + b * beat, rate);
            track.beats.push_back(kick);
            addKickSound(mix, kick, rate, arrangement.kick, noise);
        }

    for (int b = 0; b < arrangement.lastBodyBars; ++b)
        addGrooveBar(mix, track.beats, parts.lastBody + b * bar, b, beat, arrangement, true, true, rate, noise);

    // kickFigures reads the first sixteen entries as the earliest kicks, so the list has to be in
    // ascending order.
    std::sort(track.beats.begin(), track.beats.end());
    for (float& value : mix)
        value *= kMasterLevel;
    track.channels = {mix, mix};
    return track;
}

std::string arrangementName(const Arrangement& arrangement)
{
    const char* hats = arrangement.hats == Arrangement::Hats::Sixteenths ? "16th"
                       : arrangement.hats == Arrangement::Hats::Eighths  ? "8th"
                                                                         : "off-beat";
    char text[200];
    // snprintf cuts the text to the buffer and still ends it, so a long description loses its tail
    // and never overruns.
    std::snprintf(text, sizeof text,
                  "%.2f BPM, %s, %d-bar intro of %s hats%s%s, %d+%d+%d bars, breakdown %s%s, hats %.2f, bass %.2f, from %.3f s, tail %.2f s",
                  arrangement.bpm, kickName(arrangement.kick), arrangement.introBars, hats, arrangement.introBass ? " and bass" : "",
                  arrangement.cracks ? ", off-beat cracks" : "", arrangement.bodyBars, arrangement.breakdownBars,
                  arrangement.lastBodyBars, arrangement.breakdownKicks ? "with kicks" : "without kicks",
                  arrangement.riff ? " and a riff" : "", arrangement.softHatLevel, arrangement.bassLevel,
                  arrangement.lead, arrangement.tail);
    return text;
}

std::string KickFigures::text() const
{
    char out[160];
    std::snprintf(out, sizeof out,
                  "first kick %.1f ms, first sixteen %.1f ms, %.1f %% within 10 ms, the farthest %.1f ms", firstMs,
                  firstSixteenMs, within * 100.0, farthestMs);
    return out;
}

// Both lists must be ascending: the lines for the binary search, the kicks because the first
// sixteen are judged apart. Fewer than sixteen kicks give figures that are all zero, which also
// keeps the share below from dividing by zero.
KickFigures kickFigures(const std::vector<double>& lines, const std::vector<int64_t>& kicks, uint32_t rate)
{
    constexpr size_t kFirstKicks = 16;
    constexpr double kNearMs = 10.0;
    const double msFrames = rate / 1000.0;
    // The nearest line is either the first one at or after the kick or the one just before it.
    // With lines at 900 and 1050, a kick at 1000 compares 50 with 100 and takes 50 frames, 1.13 ms
    // at 44100 Hz. Without any lines the distance stays infinite.
    auto offMs = [&](int64_t kick) {
        const auto next = std::lower_bound(lines.begin(), lines.end(), double(kick));
        double nearest = std::numeric_limits<double>::infinity();
        if (next != lines.end())
            nearest = *next - double(kick);
        if (next != lines.begin() && std::abs(*(next - 1) - double(kick)) < std::abs(nearest))
            nearest = *(next - 1) - double(kick);
        return std::abs(nearest) / msFrames;
    };
    KickFigures figures;
    if (kicks.size() < kFirstKicks)
        return figures;
    figures.firstMs = offMs(kicks[0]);
    for (size_t k = 0; k < kFirstKicks; ++k)
        figures.firstSixteenMs += offMs(kicks[k]) / double(kFirstKicks);
    const auto near = std::count_if(kicks.begin(), kicks.end(), [&](int64_t kick) { return offMs(kick) <= kNearMs; });
    figures.within = double(near) / double(kicks.size());
    for (const int64_t kick : kicks)
        figures.farthestMs = std::max(figures.farthestMs, offMs(kick));
    return figures;
}

} // namespace AnalysisFixture
