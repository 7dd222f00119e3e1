/*
 * Synthesises drum hits, notes and noise as float samples and arranges them into two-channel
 * tracks whose beat frames are known, so that an analyser's answers can be compared with them. The
 * add functions sum a sound into a mono mix that the caller has already sized, and cut it off at
 * the end of that mix. The track builders run them along a beat grid, record the frame of each
 * kick on the grid in track.beats and copy the mix to both channels. Hits within a track draw from
 * one Noise in turn, so changing the length or order of one hit changes the noise in those after
 * it. At the end, feed hands planar samples to a callback block by block.
 */
#include "tests/dsp/AnalysisFixture.h"
#include "tests/dsp/FixtureSounds.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Audio;

namespace AnalysisFixture {

namespace {

constexpr double kTwoPi = 6.283185307179586;

} // namespace

// Adds a sine that falls from 150 Hz towards 50 Hz while it dies away. The frame first must not be
// negative, because only the upper end of the mix is checked; the same holds for the other add
// functions that take a frame.
void addKick(std::vector<float>& mix, int64_t first, uint32_t rate, bool fade)
{
    const auto kickLength = int64_t(0.2 * rate);
    const double fadeFrames = 0.02 * rate;
    double phase = 0.0;
    for (int64_t n = 0; n < kickLength && first + n < int64_t(mix.size()); ++n) {
        const double t = double(n) / rate;
        const double frequency = 50.0 + 100.0 * std::exp(-t / 0.03);
        // The pitch changes from frame to frame, so the phase is summed up step by step; sin(2π ×
        // frequency × t) with a moving frequency would give the wrong pitch.
        phase += kTwoPi * frequency / rate;
        // Without the fade the kick stops dead at 0.2 s, where its envelope is still 0.8 ×
        // exp(-0.2 / 0.07), about 0.046: a small step that may register as an onset. The fade
        // brings the last 20 ms down in a straight line.
        const double edge = fade ? std::min(1.0, double(kickLength - n) / fadeFrames) : 1.0;
        mix[size_t(first + n)] += float(0.8 * edge * std::exp(-t / 0.07) * std::sin(phase));
    }
}

// Taking the difference of successive noise samples weakens the low frequencies and leaves a
// bright hiss. The length of 40 ms is five decay times, so the hat has fallen to under 1 % where
// it is cut.
void addHat(std::vector<float>& mix, int64_t first, uint32_t rate, Noise& noise, double level)
{
    const auto hatLength = int64_t(0.04 * rate);
    float previous = 0.0f;
    for (int64_t n = 0; n < hatLength && first + n < int64_t(mix.size()); ++n) {
        const float white = noise.next();
        const double t = double(n) / rate;
        mix[size_t(first + n)] += float(level * std::exp(-t / 0.008)) * (white - previous) * 0.5f;
        previous = white;
    }
}

// Mixes a noise burst that decays in 4 ms with a 190 Hz tone that decays in 12 ms. The noise is
// used unfiltered here, unlike in addHat.
void addSnare(std::vector<float>& mix, int64_t first, uint32_t rate, Noise& noise, double level)
{
    const auto length = int64_t(0.03 * rate);
    for (int64_t n = 0; n < length && first + n < int64_t(mix.size()); ++n) {
        const double t = double(n) / rate;
        const double crack = std::exp(-t / 0.004) * noise.next();
        const double body = 0.6 * std::exp(-t / 0.012) * std::sin(kTwoPi * 190.0 * t);
        mix[size_t(first + n)] += float(level * (crack + body));
    }
}

// Builds a clap from three noise bursts that start 0, 9 and 18 ms after first. Each runs for six
// of its own decay times, so the short ones last 18 ms and overlap their successors, and the last,
// with its longer tail, ends the clap 90 ms after it began.
void addClap(std::vector<float>& mix, int64_t first, uint32_t rate, Noise& noise, double level)
{
    for (int burst = 0; burst < 3; ++burst) {
        const int64_t start = first + std::llround(0.009 * burst * rate);
        const double decay = burst == 2 ? 0.012 : 0.003;
        float previous = 0.0f;
        for (int64_t n = 0; n < int64_t(6 * decay * rate) && start + n < int64_t(mix.size()); ++n) {
            const float white = noise.next();
            mix[size_t(start + n)] += float(level * std::exp(-double(n) / rate / decay)) * (white - previous) * 0.5f;
            previous = white;
        }
    }
}

// Falling is passed on to addKick with its fade and draws nothing from noise. The other kinds are
// made here, and Knock alone takes noise samples, so the choice of kick also alters the hats that
// follow from the same Noise.
void addKickSound(std::vector<float>& mix, int64_t first, uint32_t rate, KickSound kick, Noise& noise)
{
    if (kick == KickSound::Falling) {
        addKick(mix, first, rate, true);
        return;
    }
    const bool knock = kick == KickSound::Knock;
    const auto length = int64_t((knock ? 0.15 : 0.1) * rate);
    const double fadeFrames = 0.01 * rate;
    double phase = 0.0;
    for (int64_t n = 0; n < length && first + n < int64_t(mix.size()); ++n) {
        const double t = double(n) / rate;
        // The sum belongs to the second branch: Knock stays at 65 Hz, while the other kick falls
        // from 130 Hz towards 55 Hz.
        const double frequency = knock ? 65.0 : 55.0 + 75.0 * std::exp(-t / 0.02);
        phase += kTwoPi * frequency / rate;
        const double edge = std::min(1.0, double(length - n) / fadeFrames);
        double value = 0.85 * std::exp(-t / (knock ? 0.045 : 0.025)) * std::sin(phase);
        if (knock)
            value += 0.4 * std::exp(-t / 0.004) * noise.next();
        mix[size_t(first + n)] += float(edge * value);
    }
}

// Lays a quiet three-note chord under the whole mix. The swell moves between 0.5 and 1 over ten
// seconds, so the chord never exceeds 3 × 0.04 = 0.12.
void addPad(std::vector<float>& mix, uint32_t rate)
{
    for (size_t i = 0; i < mix.size(); ++i) {
        const double t = double(i) / rate;
        const double swell = 0.75 + 0.25 * std::sin(kTwoPi * 0.1 * t);
        mix[i] += float(swell * 0.04 * (std::sin(kTwoPi * 220.0 * t) + std::sin(kTwoPi * 261.63 * t) +
                                        std::sin(kTwoPi * 329.63 * t)));
    }
}


// Adds a note of note.partials harmonics, the k-th at 1/k of the level. The attack must be above
// zero, since the first frame divides by it; a decay of zero means that the note holds its level.
void addNote(std::vector<float>& mix, const Note& note, uint32_t rate)
{
    const auto first = std::llround(note.start * rate);
    const auto frames = std::llround(note.length * rate);
    double phase = 0.0;
    for (int64_t n = 0; n < frames && first + n < int64_t(mix.size()); ++n) {
        const double t = double(n) / rate;
        // The smallest of the three wins: full level, the rise over the attack, or the fall over
        // the last 20 ms. A note shorter than its attack and release together never reaches full
        // level.
        const double edge = std::min({1.0, t / note.attack, (note.length - t) / 0.02});
        const double envelope = note.level * edge * (note.decay > 0.0 ? std::exp(-t / note.decay) : 1.0);
        // Vibrato bends the frequency 5.5 times a second, so the phase is summed here too. The
        // partials use multiples of this one phase and so stay in tune with each other.
        phase += kTwoPi * note.frequency * (1.0 + note.vibrato * std::sin(kTwoPi * 5.5 * t)) / rate;
        double value = 0.0;
        for (int k = 1; k <= note.partials; ++k)
            value += std::sin(double(k) * phase) / double(k);
        mix[size_t(first + n)] += float(envelope * value);
    }
}


ZvStreamDescription floatFormat(uint32_t rate, uint32_t channels, bool nonInterleaved)
{
    // A frame in a non-interleaved buffer holds one channel's sample, an interleaved one holds a
    // sample for each channel: for stereo 4 bytes against 8.
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {rate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

// Renders pad, kicks, hats and bass from firstBeat to the end; before that there is only the pad.
// hatAt is the hat's place within the beat, 0.5 being halfway. The tempo must be above zero,
// because the loop ends only when a beat falls past the last frame.
Track danceTrack(double bpm, double seconds, uint32_t rate, double firstBeat, double hatAt, bool fadeKicks)
{
    const auto frames = size_t(seconds * rate);
    std::vector<float> mix(frames, 0.0f);
    Track track;
    const double beatSeconds = 60.0 / bpm;
    Noise noise{12345};

    addPad(mix, rate);

    // Each note serves two beats, so the line repeats after eight: beats 0 to 3 play 55 Hz, 4 and
    // 5 play 65.41 Hz, 6 and 7 play 49 Hz.
    const double bassNotes[4] = {55.0, 55.0, 65.41, 49.0};
    for (int64_t beat = 0;; ++beat) {
        const double start = firstBeat + double(beat) * beatSeconds;
        const auto first = int64_t(std::llround(start * rate));
        if (first >= int64_t(frames))
            break;
        track.beats.push_back(first);

        addKick(mix, first, rate, fadeKicks);
        // Hat on the off-beat unless swung.
        addHat(mix, std::llround((start + beatSeconds * hatAt) * rate), rate, noise);

        // Bass: one note per beat after the kick, with soft edges.
        const double note = bassNotes[beat / 2 % 4];
        // The bass waits 50 ms so that its start does not coincide with the kick's. At 120 BPM it
        // then sounds for 0.4 s and ends 50 ms before the next beat.
        const auto bassStart = first + int64_t(0.05 * rate);
        const auto bassLength = size_t(0.8 * beatSeconds * rate);
        for (size_t n = 0; n < bassLength && bassStart + int64_t(n) < int64_t(frames); ++n) {
            const double t = double(n) / rate;
            const double edge = std::min({1.0, t / 0.01, (double(bassLength - n) / rate) / 0.02});
            mix[size_t(bassStart) + n] += float(0.2 * edge * std::sin(kTwoPi * note * t));
        }
    }

    // Both channels carry the same mix.
    track.channels = {mix, mix};
    return track;
}

const char* introName(Intro intro)
{
    switch (intro) {
    case Intro::Pickup: return "pickup note";
    case Intro::OffBeatHats: return "off-beat hats";
    case Intro::TonalNotes: return "tonal notes";
    case Intro::Vocal: return "vocal";
    case Intro::Pad: return "pad";
    case Intro::BreakFill: return "break fill";
    case Intro::OffBeatSnares: return "off-beat snares";
    case Intro::OffBeatClaps: return "off-beat claps";
    }
    return "?";
}

// Renders the sounds before the first kick into a mix of their own, then adds them to a dance
// track whose beats begin at firstKick. The intro's sounds are not entered in track.beats, even
// where they are kicks. Every case must set firstKick late enough for its earliest sound to start
// at or after zero.
Track introTrack(Intro intro, uint32_t rate, double seconds)
{
    std::vector<float> mix(size_t(seconds * rate), 0.0f);
    const double beat = 60.0 / kIntroTempo;
    Noise noise{4242};
    double firstKick = 0.0;
    switch (intro) {
    case Intro::Pickup:
        firstKick = 0.3;
        addNote(mix, {firstKick - 0.375 * beat, 440.0, 0.17, 0.5}, rate);
        break;
    case Intro::OffBeatHats:
    case Intro::OffBeatSnares:
    case Intro::OffBeatClaps:
        firstKick = 4.0;
        // Sixteen hits at the quarter and three-quarter points of the eight beats before the first
        // kick, none on a beat or halfway between two. The earliest lies 7.75 beats ahead, which
        // fits into the 4 seconds only if kIntroTempo is at least 116.25.
        for (int k = -8; k < 0; ++k)
            for (double at : {0.25, 0.75}) {
                const auto first = std::llround((firstKick + (k + at) * beat) * rate);
                if (intro == Intro::OffBeatHats)
                    addHat(mix, first, rate, noise, 0.4);
                else if (intro == Intro::OffBeatSnares)
                    addSnare(mix, first, rate, noise, 0.3);
                else
                    addClap(mix, first, rate, noise, 0.5);
            }
        break;
    case Intro::TonalNotes: {
        firstKick = 6.3;
        const double times[] = {0.21, 0.83, 1.17, 1.94, 2.36, 3.05, 3.52, 4.41, 4.77, 5.38, 5.86};
        const double pitches[] = {262.0, 330.0, 392.0, 294.0, 440.0, 349.0, 523.0, 330.0, 392.0, 262.0, 294.0};
        for (size_t i = 0; i < std::size(times); ++i)
            addNote(mix, {times[i], pitches[i], 0.35, 0.45, 0.2}, rate);
        break;
    }
    case Intro::Vocal: {
        firstKick = 3.1;
        // Syllables that glide from one to the next, sung on through the first kicks.
        const double times[] = {0.4, 0.71, 1.27, 1.52, 2.05, 2.63, 3.34, 3.95};
        const double pitches[] = {220.0, 247.0, 262.0, 247.0, 196.0, 220.0, 262.0, 247.0};
        for (size_t i = 0; i < std::size(times); ++i) {
            // A syllable lasts until 30 ms after the next one starts, so its 20 ms release falls
            // under the next attack and leaves no gap. The last has no successor and gets half a
            // second instead.
            const double end = i + 1 < std::size(times) ? times[i + 1] : times[i] + 0.5;
            addNote(mix, {times[i], pitches[i], end - times[i] + 0.03, 0.15, 0.0, 0.04, 0.015, 6}, rate);
        }
        break;
    }
    case Intro::Pad: {
        firstKick = 5.2;
        const double changes[] = {0.0, 1.73, 3.38, 4.46, seconds};
        const double roots[] = {220.0, 196.0, 174.6, 196.0};
        // One pass per chord, with a root and two notes at 1.2 and 1.5 times its frequency. Chords
        // overlap by 50 ms; the last would run past the end by as much and is cut by addNote.
        for (size_t i = 0; i + 1 < std::size(changes); ++i)
            for (double ratio : {1.0, 1.2, 1.5})
                addNote(mix, {changes[i], roots[i] * ratio, changes[i + 1] - changes[i] + 0.05, 0.035, 0.0, 0.3, 0.0, 4}, rate);
        break;
    }
    case Intro::BreakFill: {
        firstKick = 2.5;
        // Kicks and snares on the sixteenths of the bar before the first kick, most off the half beats.
        const double kicks[] = {-4.0, -3.25, -1.75, -0.75};
        const double snares[] = {-3.0, -2.25, -1.5, -1.0, -0.5, -0.25};
        for (double at : kicks)
            addKick(mix, std::llround((firstKick + at * beat) * rate), rate, true);
        for (double at : snares) {
            addNote(mix, {firstKick + at * beat, 185.0, 0.12, 0.3, 0.04, 0.001}, rate);
            addHat(mix, std::llround((firstKick + at * beat) * rate), rate, noise, 0.7);
        }
        break;
    }
    }

    // Under and after the intro, the dance loop: its quiet pad throughout, its kicks (faded out,
    // so that their ends are no onsets), hats and bass from the first kick on.
    Track track = danceTrack(kIntroTempo, seconds, rate, firstKick, 0.5, true);
    // Both were sized from the same seconds and rate, so the index is valid in either.
    for (auto& channel : track.channels)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] += mix[i];
    return track;
}

const char* kickName(KickSound kick)
{
    switch (kick) {
    case KickSound::Falling: return "falling kick";
    case KickSound::Short: return "short kick";
    case KickSound::Knock: return "knock kick";
    }
    return "?";
}

// Gives the time in seconds of beat k when the tempo moves evenly from startBpm to endBpm over the
// given seconds. From 120 to 180 BPM over 60 s, a is 1/120 and b is 2; beat 150 gives (-2 + sqrt(4
// + 5)) × 60 = 60 s after firstBeat. With a falling tempo there is a solution only up to the beat
// where the tempo would reach zero.
double driftingBeatTime(double startBpm, double endBpm, double seconds, double firstBeat, int64_t k)
{
    // Beats counted from the first kick: startBpm / 60 × t + (endBpm − startBpm) / 120 / seconds × t².
    const double a = (endBpm - startBpm) / 120.0 / seconds;
    const double b = startBpm / 60.0;
    // At a steady tempo a is zero and the quadratic formula would divide by zero, so the time is
    // then simply k / b.
    const double t = std::abs(a) < 1e-12 ? double(k) / b : (-b + std::sqrt(b * b + 4.0 * a * double(k))) / (2.0 * a);
    return firstBeat + t;
}

// Maps n to a fixed value from -1 up to but not including 1, without touching any Noise. Cutting
// the product to 32 bits scatters neighbouring numbers: 0 gives -1 and 1 gives about 0.236.
double jitterOf(int64_t n)
{
    const uint32_t hash = uint32_t(uint64_t(n) * 2654435761u);
    return double(hash) / 4294967296.0 * 2.0 - 1.0;
}

// Plays kicks and hats on a drifting tempo, each shifted by up to drums.jitter seconds.
// track.beats holds the shifted kick frames, where the kicks really sound, not the even grid. As
// jitterOf(0) is -1, the first kick comes the full jitter early, so firstBeat must be no smaller
// than jitter.
Track liveTrack(const LiveDrums& drums, uint32_t rate)
{
    std::vector<float> mix(size_t(drums.seconds * rate), 0.0f);
    addPad(mix, rate);
    Noise noise{777};
    Track track;
    // driftingBeatTime takes whole beats, so a fraction is placed between its two neighbours: 3.5
    // lands midway between beats 3 and 4. The jitter is added after that.
    auto hitAt = [&](double beats, int64_t n) {
        const double whole = std::floor(beats);
        const double start = driftingBeatTime(drums.startBpm, drums.endBpm, drums.seconds, drums.firstBeat, int64_t(whole));
        const double next = driftingBeatTime(drums.startBpm, drums.endBpm, drums.seconds, drums.firstBeat, int64_t(whole) + 1);
        return std::llround((start + (beats - whole) * (next - start) + drums.jitter * jitterOf(n)) * rate);
    };
    for (int64_t k = 0;; ++k) {
        // Kicks take the even numbers and hats the odd ones, so that no two hits share a jitter
        // value.
        const int64_t kick = hitAt(double(k), 2 * k);
        if (kick >= int64_t(mix.size()))
            break;
        track.beats.push_back(kick);
        addKickSound(mix, kick, rate, drums.kick, noise);
        addHat(mix, hitAt(double(k) + 0.5, 2 * k + 1), rate, noise, drums.hatLevel);
    }
    track.channels = {mix, mix};
    return track;
}

// Plays a hat of softLevel at a quarter of the beat and one of hatLevel at 0.62, later than the
// straight half: at 120 BPM 0.31 s after the kick instead of 0.25 s. The optional pickup note ends
// just as the first kick starts, so firstBeat must leave room for 0.375 of a beat.
Track swungTrack(const SwungGroove& groove, uint32_t rate)
{
    std::vector<float> mix(size_t(groove.seconds * rate), 0.0f);
    addPad(mix, rate);
    Noise noise{31337};
    const double beat = 60.0 / groove.bpm;
    Track track;
    if (groove.pickup)
        addNote(mix, {groove.firstBeat - 0.375 * beat, 440.0, 0.375 * beat, 0.5}, rate);
    for (int64_t k = 0;; ++k) {
        const double start = groove.firstBeat + double(k) * beat;
        const auto kick = std::llround(start * rate);
        if (kick >= int64_t(mix.size()))
            break;
        track.beats.push_back(kick);
        addKickSound(mix, kick, rate, groove.kick, noise);
        addHat(mix, std::llround((start + 0.25 * beat) * rate), rate, noise, groove.softLevel);
        addHat(mix, std::llround((start + 0.62 * beat) * rate), rate, noise, groove.hatLevel);
    }
    track.channels = {mix, mix};
    return track;
}

// Places sixteen shaped hits off the beat ahead of the first kick, over either bare kicks or the
// full dance loop. The hits are added after the track is built and do not appear in track.beats.
Track offBeatHitsTrack(const OffBeatHits& hits, uint32_t rate)
{
    const double beat = 60.0 / hits.bpm;
    Track track;
    if (hits.kicksOnly) {
        std::vector<float> mix(size_t(hits.seconds * rate), 0.0f);
        for (int64_t k = 0;; ++k) {
            const auto at = std::llround((hits.firstKick + double(k) * beat) * rate);
            if (at >= int64_t(mix.size()))
                break;
            track.beats.push_back(at);
            addKick(mix, at, rate, true);
        }
        track.channels = {mix, mix};
    } else {
        track = danceTrack(hits.bpm, hits.seconds, rate, hits.firstKick, 0.5, true);
    }
    const auto length = int64_t(hits.length * rate);
    // Decibels are relative to 0.8, the factor that addKick uses: -6 dB gives about 0.4.
    const double level = 0.8 * std::pow(10.0, hits.levelDb / 20.0);
    // Coefficient of a one-pole low-pass with its corner at 2500 Hz, about 0.72 at a rate of
    // 48000.
    const auto lowPass = float(std::exp(-kTwoPi * 2500.0 / rate));
    Noise noise{hits.seed};
    for (int k = -8; k < 0; ++k)
        for (double part : {0.25, 0.75}) {
            const auto first = std::llround((hits.firstKick + (k + part) * beat) * rate);
            float previous = 0.0f;
            float low = 0.0f;
            for (int64_t n = 0; n < length && first + n < int64_t(track.channels[0].size()); ++n) {
                const double t = double(n) / rate;
                const float white = noise.next();
                // A hit may begin before the track does. The noise is drawn before this test, so
                // the skipped frames still use up their samples and later hits keep the same
                // noise.
                if (first + n < 0)
                    continue;
                float sound = white;
                // Bright keeps the change between noise samples, which favours high frequencies.
                // Middle smooths the noise first and then takes the change, which weakens both
                // ends, and the factor 4 makes up for lost level. Any other band leaves the noise
                // as it is.
                if (hits.band == OffBeatHits::Band::Bright) {
                    sound = white - previous;
                    previous = white;
                } else if (hits.band == OffBeatHits::Band::Middle) {
                    low = lowPass * low + (1.0f - lowPass) * white;
                    sound = (low - previous) * 4.0f;
                    previous = low;
                }
                // Ramps the last millisecond down to avoid a step at the cut; the ramp is at least
                // one frame long.
                const double edge = std::min(1.0, double(length - n) / std::max(1.0, 0.001 * rate));
                // The tone dies away half as fast as the noise. hits.noise blends the two: 1 is
                // noise alone, 0 tone alone.
                const double tone = std::sin(kTwoPi * hits.tone * t) * std::exp(-t / (2.0 * hits.decay));
                const double value =
                    level * edge * (hits.noise * std::exp(-t / hits.decay) * sound + (1.0 - hits.noise) * tone);
                for (auto& channel : track.channels)
                    channel[size_t(first + n)] += float(value);
            }
        }
    return track;
}

// Computes the phase from the frame number rather than by summing, so rounding errors do not build
// up over a long signal.
std::vector<float> sine(double frequency, double amplitude, uint32_t rate, uint32_t frames)
{
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = float(amplitude * std::sin(kTwoPi * frequency * double(i) / rate));
    return out;
}

// Filters white noise, then scales the result so that its measured RMS equals rms. Peaks go well
// above that value and are not clipped. With no frames the result is empty and the undefined scale
// is never used.
std::vector<float> pinkNoise(uint32_t frames, double rms, uint32_t seed)
{
    // A sum of first-order sections whose corners are spread in frequency: close to -3 dB per
    // octave over the audible range.
    Noise noise{seed};
    double b[7] = {};
    std::vector<double> raw(frames);
    double power = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double white = noise.next();
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        raw[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        // Set after the sum on purpose: the next frame adds this one's white sample, a delay of
        // one frame.
        b[6] = white * 0.115926;
        power += raw[i] * raw[i];
    }
    const double scale = rms / std::sqrt(power / frames);
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = float(raw[i] * scale);
    return out;
}

// Passes signal to analyse in blocks of at most block frames and stops early when it returns
// false. The result counts the refused block too. block must be above zero, the format 32-bit
// float, and no channel shorter than the first. One set of buffers is refilled for each call, so
// analyse must copy what it wants to keep.
int64_t feed(const Planar& signal, const ZvStreamDescription& format, uint32_t block,
             const std::function<bool(uint32_t frames, const ZvBufferList* list)>& analyse)
{
    const uint32_t channels = format.channelsPerFrame;
    const size_t frames = signal.empty() ? 0 : signal[0].size();
    ZvObjectPtr<ZvAudioBuffers> buffers = ZvAudioBuffers::buffersWithFormat(format, block);
    ZvBufferList* list = buffers->bufferList();
    int64_t done = 0;
    while (size_t(done) < frames) {
        const auto n = uint32_t(std::min<size_t>(block, frames - size_t(done)));
        for (uint32_t c = 0; c < channels; ++c) {
            // If the format has more channels than the signal, the last one is repeated, so a mono
            // signal fills both sides of a stereo format. An empty signal never gets here, as it
            // has no frames.
            const std::vector<float>& source = signal[std::min<size_t>(c, signal.size() - 1)];
            if (format.isNonInterleaved()) {
                std::copy_n(source.data() + done, n, static_cast<float*>(list->buffers[c].data));
            } else {
                auto* data = static_cast<float*>(list->buffers[0].data);
                for (uint32_t i = 0; i < n; ++i)
                    data[size_t(i) * channels + c] = source[size_t(done) + i];
            }
        }
        // The sizes must tell how much of the buffers is filled, since the last block may be
        // short: 1000 frames in blocks of 512 leave 488, which is 3904 bytes in interleaved
        // stereo.
        for (uint32_t b = 0; b < list->count; ++b)
            list->buffers[b].byteSize = n * 4 * list->buffers[b].channels;
        done += n;
        if (!analyse(n, list))
            break;
    }
    return done;
}

} // namespace AnalysisFixture
