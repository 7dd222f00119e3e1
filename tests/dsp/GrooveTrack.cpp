/*
 * Makes dance grooves whose kick frames are known, from synthesised or recorded drum sounds.
 * grooveCaseTrack turns a case's kit into mono sounds at the track's rate, and grooveTrack lays
 * them on a list of beat times computed from the tempo. After the hits come the pad, then the
 * sections that are silenced and refilled, then saturation and the final scaling, and each of
 * these steps relies on the ones before it being finished. The sounds must be made at the rate the
 * track is built at, since mixing does not resample. Randomness comes from seeded generators, so a
 * groove, kit and rate give the same track again.
 */
#include "tests/dsp/GrooveTrack.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace AnalysisFixture {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kBeatsPerBar = 4;
// The whole mix's peak when it would pass full scale.
constexpr double kMixPeak = 0.98;
// Where a recorded sample starts to sound: its first value this share of its peak.
constexpr double kSoundsFrom = 0.02;
// The peaks recorded samples are scaled to, as the synthesised sounds peak.
constexpr double kKickPeak = 0.85;
constexpr double kHatPeak = 0.3;
constexpr double kOpenHatPeak = 0.25;
constexpr double kClapPeak = 0.45;
constexpr double kPercussionPeak = 0.4;
constexpr double kSnarePeak = 0.45;
constexpr double kCrashPeak = 0.22;
constexpr double kTomPeak = 0.35;

// A small deterministic generator of uniform and normal values.
struct Random
{
    uint64_t state;
    // The state steps modulo 2^64, and the shift drops the weak low bits. The remaining 53 bits
    // fit a double exactly, so the result lies from 0 up to but not including 1.
    double uniform()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53);
    }
    double between(double low, double high) { return low + (high - low) * uniform(); }
    // The Box-Muller transform: two uniform draws make one normal value, so each call moves the
    // state two steps. The first draw has its own statement, which fixes the order of the two.
    double normal()
    {
        // A draw of 0 would send the logarithm to minus infinity, so it is held at a tiny positive
        // value.
        const double u = std::max(1e-12, uniform());
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * uniform());
    }
};

// A second-order section of the cookbook's low- and high-pass filters.
struct Biquad
{
    // These defaults pass the input through unchanged until pass() sets real coefficients.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The filter's memory between samples; it has to start at zero for each new sound.
    double z1 = 0, z2 = 0;

    static Biquad pass(bool high, double frequency, double rate, double q)
    {
        // The frequency is capped at 0.45 of the rate to stay below half the rate, where the
        // design breaks down. At 16000 Hz a cutoff of 9000 Hz becomes 7200 Hz.
        const double w = 2.0 * kPi * std::min(frequency, rate * 0.45) / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        // Dividing by a0 leaves run() without a division per sample. The low-pass then passes a
        // constant at gain 1 and the high-pass removes it, because 1 + c and -(1 + c) cancel in
        // its sum.
        f.b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        f.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        f.b2 = f.b0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }
    double run(double x)
    {
        const double y = b0 * x + z1;
        // z1 takes in the old z2, so it must be updated before z2 is overwritten.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// One over the square root of two, the Q at which a single second-order section has the flattest
// pass band.
constexpr double kButterworthQ = 0.7071067811865476;

// The filter is taken by value, so each call runs on a fresh copy and no ringing carries over from
// one sound to the next.
void filter(std::vector<double>& x, Biquad f)
{
    for (double& v : x)
        v = f.run(v);
}

void lowPass(std::vector<double>& x, double frequency, double rate)
{
    filter(x, Biquad::pass(false, frequency, rate, kButterworthQ));
}

void highPass(std::vector<double>& x, double frequency, double rate, bool fourthOrder = false)
{
    if (!fourthOrder) {
        filter(x, Biquad::pass(true, frequency, rate, kButterworthQ));
        return;
    }
    // These two Q values belong together: in series the sections form one fourth-order Butterworth
    // filter with a 24 dB per octave slope. Neither section is flat on its own, so change or drop
    // them only as a pair.
    filter(x, Biquad::pass(true, frequency, rate, 0.5411961));
    filter(x, Biquad::pass(true, frequency, rate, 1.3065630));
}

std::vector<float> toFloat(const std::vector<double>& x)
{
    return {x.begin(), x.end()};
}

// Cuts to whole frames, so a sound is never longer than the time asked for.
size_t framesOf(double seconds, uint32_t rate)
{
    return size_t(seconds * rate);
}

// A sine whose pitch falls from `f0` towards `f1` with time constant `tauF` while its level decays
// with `tauA`, plus a burst of high noise weighted by `click`. With `click` 0 only the sine is
// heard, though the noise is still drawn.
std::vector<float> synthKick(uint32_t rate, double f0, double f1, double tauF, double tauA, double length,
                             double click, uint64_t seed)
{
    const size_t n = framesOf(length, rate);
    std::vector<double> body(n), noise(n);
    Random random{seed};
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // The phase is summed from the momentary frequency, so the falling pitch causes no jumps
        // in the wave. From 165 to 48 Hz with a `tauF` of 0.025 s, the pitch after 25 ms is 48 +
        // 117 / e, about 91 Hz.
        phase += 2.0 * kPi * (f1 + (f0 - f1) * std::exp(-t / tauF)) / rate;
        body[i] = std::sin(phase) * std::exp(-t / tauA);
        noise[i] = random.normal() * std::exp(-t / 0.0015);
    }
    highPass(noise, 2000.0, rate);
    std::vector<double> kick(n);
    for (size_t i = 0; i < n; ++i) {
        // A linear fade over the last 10 ms, since the sine may still be sounding at `length` and
        // a hard cut there would be heard as an onset of its own.
        const double fade = std::min(1.0, double(n - i) / (0.01 * rate));
        kick[i] = (0.85 * body[i] + click * noise[i]) * fade;
    }
    return toFloat(kick);
}

// `seconds` of normal noise.
std::vector<double> noise(uint32_t rate, double seconds, uint64_t seed)
{
    Random random{seed};
    std::vector<double> x(framesOf(seconds, rate));
    for (double& v : x)
        v = random.normal();
    return x;
}

// A hat-like burst: noise above `cutoff`, decaying with time constant `tau`. The filter runs
// before the decay is applied, so its start-up response is shaped by the envelope too.
std::vector<float> noiseHit(uint32_t rate, double length, double tau, double level, uint64_t seed, double cutoff)
{
    std::vector<double> x = noise(rate, length, seed);
    highPass(x, cutoff, rate, true);
    // Normal values lie within three standard deviations about 99.7 % of the time, so dividing by
    // 3 keeps nearly all of the burst under `level`.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= level * std::exp(-double(i) / rate / tau) / 3.0;
    return toFloat(x);
}

std::vector<float> clapSound(uint32_t rate, double level, uint64_t seed)
{
    std::vector<double> x = noise(rate, 0.15, seed);
    highPass(x, 900.0, rate);
    lowPass(x, 5000.0, rate);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        double envelope = 0.0;
        // Three bursts start 8 ms apart; the first two die within a few milliseconds and the last
        // one rings ten times as long. At 16 ms the envelope is 0.018 + 0.135 + 1 = 1.15, halved
        // below to 0.58.
        for (const double delay : {0.0, 0.008, 0.016})
            if (t >= delay)
                envelope += std::exp(-(t - delay) / (delay < 0.016 ? 0.004 : 0.04));
        x[i] *= level * envelope / 2.0;
    }
    return toFloat(x);
}

// Noise between 1500 and 9000 Hz carries the crack and a 185 Hz sine the body. The sine decays
// faster, over 30 ms against the noise's 50 ms, and starts at phase 0 so that it adds no step at
// the first frame.
std::vector<float> snareSound(uint32_t rate, double level, uint64_t seed)
{
    std::vector<double> x = noise(rate, 0.2, seed);
    highPass(x, 1500.0, rate);
    lowPass(x, 9000.0, rate);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        x[i] = level * (0.6 * x[i] * std::exp(-t / 0.05) / 2.0 + 0.5 * std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t / 0.03));
    }
    return toFloat(x);
}

// `attack`, `decay` and `release` are in seconds and `phase` in cycles. A `decay` or `release` of
// 0 turns that stage off, while `attack` is divided by and must be above 0.
std::vector<float> sawNote(uint32_t rate, double frequency, double length, double level, double cutoff,
                           double attack, double decay, double release, double phase = 0.0)
{
    const size_t n = framesOf(length, rate);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // The fractional part of the cycle count, stretched to the range -1 to 1, gives the saw.
        // Its sharp edges hold harmonics far beyond the wanted sound, which the low-pass takes
        // down next.
        x[i] = 2.0 * std::fmod(phase + t * frequency, 1.0) - 1.0;
    }
    lowPass(x, cutoff, rate);
    // The envelope comes after the filter, so the filter cannot smear the attack and the level
    // really starts from zero.
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double envelope = std::min(1.0, t / attack);
        if (decay > 0.0)
            envelope *= std::exp(-t / decay);
        if (release > 0.0)
            envelope *= std::min(1.0, (length - t) / release);
        x[i] *= level * envelope;
    }
    return toFloat(x);
}

std::vector<float> bassNote(uint32_t rate, double frequency, double length, double level = 0.35)
{
    // A 4 ms attack, no decay and a 10 ms release: the note holds its level for its whole length,
    // and the length alone sets the rhythm.
    return sawNote(rate, frequency, length, level, 400.0, 0.004, 0.0, 0.01);
}

// Two saws a little apart, as a rolling bass's notes are made, peaking at `level`.
std::vector<float> detunedBassNote(uint32_t rate, double frequency, double length, double level = 0.33)
{
    std::vector<float> x = sawNote(rate, frequency, length, 1.0, 420.0, 0.004, 0.0, 0.02);
    // The second saw is 0.6 % sharp and starts 0.37 of a cycle on, so the edges of the two do not
    // coincide at the start. At 55 Hz it runs at 55.33 Hz, and the pair drifts through one full
    // cycle in about three seconds.
    const std::vector<float> second = sawNote(rate, frequency * 1.006, length, 0.6, 420.0, 0.004, 0.0, 0.02, 0.37);
    float peak = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] += second[i];
        peak = std::max(peak, std::fabs(x[i]));
    }
    // How the two saws add up depends on pitch and length, so the peak is measured and scaled
    // instead of being assumed.
    for (float& v : x)
        v *= float(level) / peak;
    return x;
}

std::vector<float> pluck(uint32_t rate, double frequency, double level)
{
    // Without a release the note ends by its decay: after 0.3 s the level has fallen to exp(-0.3 /
    // 0.08), about 2 %.
    return sawNote(rate, frequency, 0.3, level, 1500.0, 0.001, 0.08, 0.0);
}

// The second partial at 2.7 times the frequency is no harmonic, which gives the metallic strike.
// It dies away over 50 ms and leaves the plain tone ringing; the first 2 ms are ramped up.
std::vector<float> bell(uint32_t rate, double frequency, double level = 0.3)
{
    const size_t n = framesOf(0.6, rate);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        x[i] = float(level *
                     (std::sin(2.0 * kPi * frequency * t) + 0.4 * std::sin(2.0 * kPi * 2.7 * frequency * t) * std::exp(-t / 0.05)) *
                     std::exp(-t / 0.25) * std::min(1.0, t / 0.002));
    }
    return x;
}

// Chords held one after another over `seconds`, each faded in and out over 0.4 s.
std::vector<double> padOf(uint32_t rate, double seconds, const std::vector<std::vector<double>>& chords, double level)
{
    const size_t n = framesOf(seconds, rate);
    std::vector<double> out(n, 0.0);
    // The time is shared equally among the chords, so the list must not be empty.
    const double segment = seconds / double(chords.size());
    const size_t fade = framesOf(0.4, rate);
    for (size_t c = 0; c < chords.size(); ++c) {
        const size_t a = framesOf(double(c) * segment, rate);
        // The end is computed just as the next chord's start is, so neighbouring chords meet
        // without a gap or an overlap.
        const size_t b = std::min(n, framesOf(double(c + 1) * segment, rate));
        for (size_t i = a; i < b; ++i) {
            const double t = double(i) / rate;
            double sum = 0.0;
            // Each tone is two sines 0.6 Hz apart, which swell against each other slowly. A chord
            // of three tones therefore sums six sines, which is why the level is divided further
            // down.
            for (const double f : chords[c])
                for (const double detune : {-0.3, 0.3})
                    sum += std::sin(2.0 * kPi * (f + detune) * t);
            const double in = std::min(1.0, double(i - a) / double(fade));
            const double outFade = std::min(1.0, double(b - i) / double(fade));
            // Both fades are multiplied, so the level reaches or nears zero where one chord hands
            // over to the next and the change of pitch makes no click.
            out[i] = sum * in * outFade;
        }
    }
    lowPass(out, 1800.0, rate);
    for (double& v : out)
        v *= level / 4.0;
    return out;
}

// Adds the sound to what is already in the mix, rounded to the nearest frame. What lies outside
// the mix is dropped at either end: at frame -100 the sound's first 100 values are skipped and
// value 100 lands on frame 0. An empty sound adds nothing.
void place(std::vector<double>& mix, const std::vector<float>& sound, double frame, double gain = 1.0)
{
    auto at = int64_t(std::llround(frame));
    size_t from = 0;
    if (at < 0) {
        from = size_t(-at);
        at = 0;
    }
    for (size_t i = from; i < sound.size() && size_t(at) + i - from < mix.size(); ++i)
        mix[size_t(at) + i - from] += gain * sound[i];
}

// The first two channels of a file, mixed, at `rate`, from where it starts to sound, peaking at
// `peak`; empty when the file cannot be read.
std::vector<float> recorded(const std::string& path, uint32_t rate, double peak)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    const sf_count_t frameCount = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (frameCount <= 0 || info.samplerate <= 0)
        return {};
    // Sized by the frames actually read, which may be fewer than the header announced.
    std::vector<double> mono(static_cast<size_t>(frameCount));
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0.0;
        const int channels = std::min(info.channels, 2);
        for (int c = 0; c < channels; ++c)
            sum += frames[i * size_t(info.channels) + size_t(c)];
        mono[i] = sum / channels;
    }
    double largest = 0.0;
    for (const double v : mono)
        largest = std::max(largest, std::fabs(v));
    // A silent file counts as unreadable. This also keeps the scaling below from dividing by zero.
    if (!(largest > 0.0))
        return {};
    size_t start = 0;
    // Skipping the quiet lead-in puts the audible attack on the frame where the sound is placed.
    // Otherwise the noted kick frames would run ahead of what is heard by the length of each
    // file's silence.
    while (start < mono.size() && std::fabs(mono[start]) < kSoundsFrom * largest)
        ++start;
    // Linear interpolation to the track's rate.
    const double step = double(info.samplerate) / rate;
    std::vector<float> out;
    // Stops while a following value still exists, because the interpolation reads mono[i + 1]. A
    // 48000 Hz file in a 44100 Hz track advances 1.088 values per output frame.
    for (double position = double(start); position + 1.0 < double(mono.size()); position += step) {
        const auto i = size_t(position);
        const double f = position - double(i);
        out.push_back(float((mono[i] * (1.0 - f) + mono[i + 1] * f) / largest * peak));
    }
    return out;
}

} // namespace

std::string drumKitFolder()
{
    return "/usr/share/hydrogen/data/drumkits";
}

// Each sound gets its own offset to the seed, so no two share the same noise, while another seed
// changes all the noise in the kit. Snare, crash and tom are not made here.
DrumKit synthKit(SynthKick kick, uint32_t rate, uint64_t seed)
{
    DrumKit kit;
    if (kick == SynthKick::Click) {
        kit.name = "909 kick";
        kit.kick = synthKick(rate, 165.0, 48.0, 0.025, 0.18, 0.35, 0.25, seed);
    } else {
        kit.name = "soft kick";
        kit.kick = synthKick(rate, 110.0, 42.0, 0.04, 0.25, 0.4, 0.0, seed + 1);
        // This kick has no click, and a 2 ms ramp from zero softens its start as well, which
        // leaves the attack to the slow rise of the sine.
        for (size_t i = 0; i < kit.kick.size(); ++i)
            kit.kick[i] *= float(std::min(1.0, double(i) / (0.002 * rate)));
    }
    kit.hat = noiseHit(rate, 0.05, 0.012, 0.3, seed + 2, 7000.0);
    kit.openHat = noiseHit(rate, 0.22, 0.06, 0.25, seed + 3, 6000.0);
    kit.clap = clapSound(rate, 0.45, seed + 5);
    kit.percussion = snareSound(rate, 0.5, seed + 4);
    return kit;
}

// Sounds whose file cannot be read come back empty and are not reported here; grooveCaseTrack
// checks for them. The snare, crash and tom are loaded only when the kit names a file.
DrumKit sampleKit(const SampleKit& kit, uint32_t rate)
{
    auto file = [](const char* name) {
        std::string path = drumKitFolder();
        path += '/';
        path += name;
        return path;
    };
    DrumKit out;
    out.name = kit.name;
    out.kick = recorded(file(kit.kick), rate, kKickPeak);
    if (kit.kickSwell) {
        // The body swells back up after the attack's first milliseconds.
        for (size_t i = 0; i < out.kick.size(); ++i) {
            // After 3 ms at full level the gain drops to 0.45 and climbs in a straight line back
            // to 1 over 40 ms. At 23 ms it is 0.45 + 0.55 * 0.5 = 0.725.
            const double t = double(i) / rate;
            out.kick[i] *= float(t < 0.003 ? 1.0 : 0.45 + 0.55 * std::min(1.0, (t - 0.003) / 0.04));
        }
    }
    out.hat = recorded(file(kit.hat), rate, kHatPeak);
    out.openHat = recorded(file(kit.openHat), rate, kOpenHatPeak);
    out.clap = recorded(file(kit.clap), rate, kClapPeak);
    out.percussion = recorded(file(kit.percussion), rate, kPercussionPeak);
    if (kit.snare)
        out.snare = recorded(file(kit.snare), rate, kSnarePeak);
    if (kit.crash)
        out.crash = recorded(file(kit.crash), rate, kCrashPeak);
    if (kit.tom)
        out.tom = recorded(file(kit.tom), rate, kTomPeak);
    return out;
}

// Builds the whole track in a mono mix of doubles and splits it into two channels at the end.
// There must be at least one section, and the first beat has to fall before the end of the track.
// The `beats` answered are the frames the kicks were placed at, jitter included, so beats without
// a kick are missing from them.
Track grooveTrack(const Groove& groove, const DrumKit& kit, uint32_t rate)
{
    int sectionBars = 0;
    for (const Section& section : groove.sections)
        sectionBars += section.bars;
    const double beat = 60.0 / groove.bpm;
    // A given length wins over the sections: it cuts them short or lets the last one run on.
    // Otherwise the length follows from the bars at the starting tempo, with 2 s more for sounds
    // to ring out.
    const double seconds = groove.seconds > 0.0 ? groove.seconds : groove.lead + sectionBars * kBeatsPerBar * beat + 2.0;
    const double endBpm = groove.endBpm > 0.0 ? groove.endBpm : groove.bpm;
    // A step at a section's first beat: half a beat before it, so that the beats summed up to there
    // cannot fall either side.
    double stepSeconds = groove.stepSeconds;
    if (groove.stepSection >= 0) {
        int barsBefore = 0;
        for (int s = 0; s < groove.stepSection && s < int(groove.sections.size()); ++s)
            barsBefore += groove.sections[size_t(s)].bars;
        // With a lead of 0.2 s at 122 BPM and 64 bars before the section, this is 0.2 + 255.5 * 60
        // / 122 = 125.86 s. Beat 255 at 125.61 s still runs at the old tempo and beat 256 at
        // 126.10 s is the first at the new one.
        stepSeconds = groove.lead + (barsBefore * kBeatsPerBar - 0.5) * beat;
    }
    // The tempo in BPM at a time in seconds. Once the step is reached its tempo holds unchanged,
    // without drift or sway.
    auto tempoAt = [&](double t) {
        if (groove.stepBpm > 0.0 && t >= stepSeconds)
            return groove.stepBpm;
        // The weights 0.6 and 0.4 add up to 1, so the tempo strays at most `sway` BPM from its
        // line. The two periods of 37 and 13 s keep the pattern from repeating soon, and the seed
        // shifts where it starts.
        const double sway = groove.sway * (0.6 * std::sin(2.0 * kPi * t / 37.0 + groove.seed) +
                                           0.4 * std::sin(2.0 * kPi * t / 13.0 + 2.0 * groove.seed));
        return groove.bpm + (endBpm - groove.bpm) * t / seconds + sway;
    };

    std::vector<double> beats;
    // Each gap uses the tempo at the beat it starts from, so a tempo step takes effect from the
    // first beat at or after it. These times carry no jitter; that is added per hit.
    for (double t = groove.lead; t < seconds; t += 60.0 / tempoAt(t))
        beats.push_back(t);
    // The section of beat `index` and the bar of that section it lies in.
    auto sectionOf = [&](size_t index, int* barInSection = nullptr) -> const Section& {
        int bar = int(index) / kBeatsPerBar;
        for (const Section& section : groove.sections) {
            if (bar < section.bars) {
                if (barInSection)
                    *barInSection = bar;
                return section;
            }
            bar -= section.bars;
        }
        if (barInSection)
            *barInSection = groove.sections.back().bars - 1;
        return groove.sections.back();
    };

    const size_t n = framesOf(seconds, rate);
    std::vector<double> mix(n, 0.0);
    Random random{groove.seed * 7919u + 17u};
    Track track;
    // A hit `fraction` of the way from beat `index` to the next, early or late by the drummer's
    // jitter.
    auto at = [&](size_t index, double fraction) {
        // The last beat has no successor, so its length is taken from the tempo there.
        const double next = index + 1 < beats.size() ? beats[index + 1] : beats[index] + 60.0 / tempoAt(beats[index]);
        const double jitter = groove.jitter > 0.0 ? groove.jitter * random.between(-1.0, 1.0) : 0.0;
        return (beats[index] + fraction * (next - beats[index]) + jitter) * rate;
    };
    struct Quiet
    {
        double from;
        double to;
        Extra extra;
    };
    // The stretches to be cleared and refilled once the hits and the pad are in the mix.
    std::vector<Quiet> quiet;
    // Three plucked notes summed into one chord, made once and placed many times.
    const std::vector<float> stab = [&] {
        std::vector<float> chord = pluck(rate, 220.0, 0.15);
        for (const double f : {277.2, 329.6}) {
            const std::vector<float> note = pluck(rate, f, 0.15);
            for (size_t i = 0; i < chord.size() && i < note.size(); ++i)
                chord[i] += note[i];
        }
        return chord;
    }();

    // The rolling bass walks A, F, C and G, two bars each: how soon a low saw's edge comes after
    // the note starts depends on its pitch.
    std::vector<std::vector<float>> rolling;
    // At 131 BPM a note lasts 0.092 + 0.02 = 0.112 s, just short of the 0.1145 s sixteenth, so it
    // has faded out before the next one starts.
    for (const double root : {55.0, 43.65, 65.41, 49.0})
        rolling.push_back(detunedBassNote(rate, root, beat * 0.2 + 0.02));
    const std::vector<std::vector<float>> riffNotes = [&] {
        std::vector<std::vector<float>> notes;
        for (const double f : {196.0, 246.9, 293.7, 392.0})
            notes.push_back(pluck(rate, f, 0.3));
        return notes;
    }();
    // Places the hits of one beat per turn, according to the section the beat lies in.
    for (size_t i = 0; i < beats.size(); ++i) {
        int bar = 0;
        const Section& section = sectionOf(i, &bar);
        // These three replace everything in their section, kicks included, so the beat is only
        // recorded as a stretch of time. No kick is noted for it, whatever the section's `kicks`
        // says.
        const bool silenced = section.extra == Extra::Pad || section.extra == Extra::Riff || section.extra == Extra::Bells;
        if (silenced) {
            const double end = i + 1 < beats.size() ? beats[i + 1] : seconds;
            // Neighbouring beats of the same kind are joined into one stretch: 11 bars of riff
            // become one of 44 beats. Left apart, the pad would fade in and out on each beat and
            // the riff would start over.
            if (!quiet.empty() && quiet.back().extra == section.extra && std::fabs(quiet.back().to - beats[i]) < 1e-9)
                quiet.back().to = end;
            else
                quiet.push_back({beats[i], end, section.extra});
            continue;
        }
        const int position = int(i % kBeatsPerBar);
        // The level falls bar by bar from 1 and stops one step short of `fadeTo`: with 0.35 over
        // 16 bars, the last bar plays at 1 - 0.65 * 15 / 16 = 0.39. It applies to the hats and the
        // clap.
        const double fade = 1.0 - (1.0 - section.fadeTo) * double(bar) / double(section.bars);
        if (section.crash && bar == 0 && position == 0)
            place(mix, kit.crash, at(i, 0.0));
        if (section.kicks) {
            // The frame is kept in a variable because a second call of at() would draw another
            // jitter, and the noted beat would no longer match the kick that is heard.
            const double frame = at(i, 0.0);
            place(mix, kit.kick, frame);
            track.beats.push_back(std::llround(frame));
        }
        switch (section.hats) {
        case Hats::None:
            break;
        case Hats::Sixteenths:
            // Step 2 is the off-beat, half way through the beat, and plays loudest.
            for (int q = 0; q < 4; ++q)
                place(mix, kit.hat, at(i, 0.25 * q), (q == 2 ? 1.0 : 0.55) * fade);
            break;
        case Hats::Eighths:
            place(mix, kit.hat, at(i, 0.0), 0.8 * fade);
            place(mix, kit.openHat, at(i, 0.5), 0.8 * fade);
            break;
        case Hats::OffBeats:
            place(mix, kit.hat, at(i, 0.5), fade);
            break;
        case Hats::OpenOffBeats:
            place(mix, kit.openHat, at(i, 0.5), fade);
            break;
        case Hats::OffBeatSixteenths:
            // The closed hat plays three sixteenths at uneven, softer levels around an open hat on
            // the off-beat, so the strongest hat of the beat is not on the beat.
            place(mix, kit.hat, at(i, 0.0), 0.45 * fade);
            place(mix, kit.hat, at(i, 0.25), 0.35 * fade);
            place(mix, kit.openHat, at(i, 0.5), fade);
            place(mix, kit.hat, at(i, 0.75), 0.4 * fade);
            break;
        }
        if (section.clap && (position == 1 || position == 3))
            place(mix, kit.clap, at(i, 0.0), fade);
        // The root changes every 8 beats between 55 Hz and the fifth above it, 82.5 Hz. It counts
        // from the first beat of the track, not of the section.
        const double bassRoot = 55.0 * ((i / 8) % 2 ? 1.5 : 1.0);
        switch (section.bass) {
        case Bass::None:
            break;
        case Bass::OffBeat:
            place(mix, bassNote(rate, bassRoot, beat * 0.4), at(i, 0.5));
            break;
        case Bass::Syncopated:
            // Together the two conditions put notes at 0.75, 1.5 and 2.75 beats into the bar, the
            // middle one a fifth higher. No note starts on a beat.
            if (position == 0 || position == 2)
                place(mix, bassNote(rate, bassRoot, beat * 0.3), at(i, 0.75));
            if (position == 1)
                place(mix, bassNote(rate, bassRoot * 1.5, beat * 0.3), at(i, 0.5));
            break;
        case Bass::Rolling:
            // Three notes fill the sixteenths after the beat and leave the beat itself free for
            // the kick. The root moves on every 8 beats and returns to the first after 32.
            for (const auto& [q, gain] : {std::pair{1, 0.7}, std::pair{2, 1.0}, std::pair{3, 0.8}})
                place(mix, rolling[(i / (2 * kBeatsPerBar)) % rolling.size()], at(i, 0.25 * q), gain);
            break;
        }
        switch (section.extra) {
        case Extra::Stabs:
            if (position % 2 == 1)
                place(mix, stab, at(i, 0.75));
            break;
        case Extra::OffBeatHits:
            place(mix, kit.percussion, at(i, 0.25));
            place(mix, kit.percussion, at(i, 0.75));
            break;
        case Extra::Shaker:
            for (int q = 0; q < 4; ++q)
                place(mix, kit.percussion, at(i, 0.25 * q), q % 2 == 0 ? 0.7 : 0.5);
            break;
        case Extra::SyncopatedStabs: {
            // One stab per beat, at 0.75, 1.5, 2.25 and 3.5 beats into the bar, so no stab falls
            // on a beat.
            constexpr double kStabAt[kBeatsPerBar] = {0.75, 0.5, 0.25, 0.5};
            place(mix, stab, at(i, kStabAt[position]));
            break;
        }
        case Extra::Click:
            // Bars count from 0 at the start of the track, so this is the fourth, eighth, twelfth
            // bar and so on, half way through the last beat.
            if ((i / kBeatsPerBar) % 4 == 3 && position == 3)
                place(mix, kit.percussion, at(i, 0.5), 0.8);
            break;
        case Extra::GrooveRiff: {
            // Notes every 3/4 of a beat counted from the section's first beat: those that start in this beat.
            const int beatInSection = bar * kBeatsPerBar + position;
            // Beat 3 takes k = 4 and 5, at 3.0 and 3.75; beat 4 takes k = 6 at 4.5. The small
            // tolerance gives a note that lies exactly on a beat to that beat alone, where
            // rounding could otherwise drop it or play it twice.
            for (int k = int(std::ceil(beatInSection / 0.75 - 1e-9)); 0.75 * k < beatInSection + 1 - 1e-9; ++k)
                place(mix, riffNotes[size_t(k) % riffNotes.size()], at(i, 0.75 * k - beatInSection));
            break;
        }
        default:
            break;
        }
        // The roll before a drop: quarters, eighths, sixteenths, then thirty-seconds in the last bar,
        // growing louder.
        if (const int left = section.bars - bar; left <= section.snareRollBars) {
            // The number of bars left sets the spacing: four or more give 1 beat, three 0.5, two
            // 0.25 and one 0.125. A roll of two bars thus begins at sixteenths. The steps are
            // powers of two, so adding them up is exact.
            const double step = std::ldexp(1.0, std::min(0, left - 4));
            // With a roll of two bars this is 0.5 and then 1. The gain below then climbs from
            // 0.425 to about 0.6 in the first bar and from 0.6 to nearly 0.95 in the second,
            // without a jump at the bar line.
            const double growth = 1.0 - double(left - 1) / double(section.snareRollBars);
            for (double q = 0.0; q < 1.0 - 1e-9; q += step)
                place(mix, kit.snare, at(i, q), 0.25 + 0.7 * growth * ((position + q) / kBeatsPerBar * 0.5 + 0.5));
        }
        // Four toms on the sixteenths of the section's very last beat lead into the next section.
        if (section.fill && bar == section.bars - 1 && position == kBeatsPerBar - 1)
            for (int q = 0; q < 4; ++q)
                place(mix, kit.tom, at(i, 0.25 * q), 0.85);
    }
    const std::vector<std::vector<double>> chords = {{220, 261.6, 329.6}, {196, 246.9, 293.7}, {174.6, 220, 261.6},
                                                     {196, 246.9, 329.6}};
    std::vector<std::vector<double>> all;
    // Repeats the four chords often enough that none lasts longer than 4 s. A track of 240 s gets
    // 16 rounds, so 64 chords of 3.75 s each.
    for (int r = 0; r < int(seconds / 16.0) + 1; ++r)
        all.insert(all.end(), chords.begin(), chords.end());
    const std::vector<double> pad = padOf(rate, seconds, all, 0.06);
    // The pad's level follows the sections slowly (0.3 s), as a pad sets in and dies away.
    const double slew = 1.0 / (0.3 * rate);
    double level = 1.0;
    size_t index = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // Time only moves forward, so the index of the current beat is carried along and not
        // searched for again at each frame.
        while (index + 1 < beats.size() && beats[index + 1] <= t)
            ++index;
        // Before the first beat there is no beat to look up a section by, so the first section's
        // pad counts there.
        const Pad kind = t < beats.front() ? groove.sections.front().pad : sectionOf(index).pad;
        const double target = kind == Pad::None ? 0.0 : 1.0;
        // The level moves at most one small step per frame towards its target, so a change of
        // section cannot click.
        level += std::clamp(target - level, -slew, slew);
        double gain = level;
        if (kind == Pad::Pumping && t >= beats.front()) {
            // The pad ducks to about a quarter of its level right after each beat and recovers
            // with a time constant of 0.13 s, reaching 0.72 by then. The drop itself is spread
            // over 1.5 ms so that it makes no step. It follows the beats, whether or not a kick
            // plays.
            const double since = t - beats[index];
            gain *= 1.0 - 0.75 * std::exp(-since / 0.13) * std::min(1.0, since / 0.0015);
        }
        mix[i] += pad[i] * gain;
    }

    // The breakdowns of other sounds: everything else silenced, a pad and the riff or the bells.
    Random extras{groove.seed};
    for (const Quiet& part : quiet) {
        const size_t a = framesOf(part.from, rate);
        const size_t b = std::min(n, framesOf(part.to, rate));
        // Clears the tails that ring in from the section before as well as the running pad. It
        // therefore has to come after the hits and the pad, and before the new sounds are added.
        std::fill(mix.begin() + ptrdiff_t(a), mix.begin() + ptrdiff_t(b), 0.0);
        const std::vector<double> held = padOf(rate, part.to - part.from, {{220, 277.2, 329.6}, {246.9, 311.1, 370.0}}, 0.12);
        // Both ends are checked because the stretch and the held pad are cut to whole frames
        // separately and may differ by a frame.
        for (size_t i = a; i < b && i - a < held.size(); ++i)
            mix[i] += held[i - a];
        if (part.extra == Extra::Riff) {
            const double notes[] = {196.0, 246.9, 293.7, 392.0};
            // The riff keeps the tempo found at the start of its stretch; at 120 BPM a note comes
            // every 0.75 * 0.5 = 0.375 s.
            const double local = 60.0 / tempoAt(part.from);
            int k = 0;
            for (double t = part.from; t < part.to; t += 0.75 * local, ++k)
                place(mix, pluck(rate, notes[k % 4], 0.45), t * rate);
        } else if (part.extra == Extra::Bells) {
            const double notes[] = {523.3, 659.3, 784.0, 880.0, 987.8};
            // Bells start 0.37 s in and follow each other after a random 0.25 to 1.1 s, so they
            // hold no beat. None starts in the last half second.
            for (double t = part.from + 0.37; t < part.to - 0.5; t += extras.between(0.25, 1.1))
                place(mix, bell(rate, notes[size_t(extras.uniform() * 5.0) % 5]), t * rate);
        }
    }

    // Dividing by tanh(drive) keeps full scale at full scale while quieter parts come up: with a
    // drive of 4, a value of 0.25 becomes 0.76.
    if (groove.drive > 1.0)
        for (double& v : mix)
            v = std::tanh(groove.drive * v) / std::tanh(groove.drive);
    // Here the loudest value is first scaled to `drivenPeak`, so the amount of clipping does not
    // depend on how loud the mix came out. At 1.5 the peak ends at tanh(1.5) = 0.905, and a value
    // half as large at 0.635.
    if (groove.drivenPeak > 0.0) {
        double loudest = 0.0;
        for (const double v : mix)
            loudest = std::max(loudest, std::fabs(v));
        for (double& v : mix)
            v = std::tanh(v * groove.drivenPeak / loudest);
    }
    double peak = 0.0;
    for (const double v : mix)
        peak = std::max(peak, std::fabs(v));
    // Scales down only, so a mix that already fits keeps its level.
    const double scale = peak > kMixPeak ? kMixPeak / peak : 1.0;
    std::vector<float> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = float(mix[i] * scale);
        // The right channel is 3 % quieter, so the two are not identical.
        right[i] = float(mix[i] * scale * 0.97);
    }
    track.channels = {std::move(left), std::move(right)};
    return track;
}

Groove gridCase(GridCase which)
{
    switch (which) {
    case GridCase::Long128:
        // At 128 BPM the sections start at 0.2, 15.2, 135.2 and 195.2 s. They would run to 315.2
        // s, so the length of 240 s cuts the last one after 44.8 s.
        return {.bpm = 128.0,
                .seed = 603,
                .lead = 0.2,
                .seconds = 240.0,
                .sections = {{.bars = 8, .kicks = false}, {.bars = 64}, {.bars = 32, .kicks = false}, {.bars = 64}}};
    case GridCase::DottedRiff120: {
        // A breakdown from 40 s to 62 s: 20 bars in, 11 bars long.
        const Section body{.bars = 20, .hats = Hats::OpenOffBeats};
        // A bar at 120 BPM lasts 2 s, so with the lead the breakdown runs from 40.15 to 62.15 s,
        // and the last section is cut at 90 s.
        return {.bpm = 120.0,
                .seed = 510,
                .lead = 0.15,
                .seconds = 90.0,
                .sections = {body, {.bars = 11, .kicks = false, .hats = Hats::None, .extra = Extra::Riff},
                             {.bars = 40, .hats = Hats::OpenOffBeats}}};
    }
    case GridCase::Bells124:
        // A breakdown from 40 s to 60 s: 20.6 and 10.3 bars at 124 BPM, so from the 21st bar for 10.
        return {.bpm = 124.0,
                .seed = 401,
                .lead = 0.15,
                .seconds = 100.0,
                .sections = {{.bars = 21, .hats = Hats::OpenOffBeats},
                             {.bars = 10, .kicks = false, .hats = Hats::None, .extra = Extra::Bells},
                             {.bars = 60, .hats = Hats::OpenOffBeats}}};
    }
    return {};
}

uint32_t gridCaseRate(GridCase which)
{
    // One case runs at 44100 Hz and the others at 48000 Hz, so the set covers both common rates.
    return which == GridCase::Bells124 ? 44100 : 48000;
}

const char* gridCaseName(GridCase which)
{
    switch (which) {
    case GridCase::Long128: return "240 s at 128 BPM, an intro of sixteenth hats, a breakdown without kicks";
    case GridCase::DottedRiff120: return "90 s at 120 BPM, a breakdown of a pad and a riff every 3/4 beat";
    case GridCase::Bells124: return "100 s at 124 BPM, a breakdown of a pad and bells";
    }
    return "";
}

} // namespace AnalysisFixture

namespace AnalysisFixture {

namespace {

// Recorded kits: a rock kit, an 808, hard and light electronic kits, hand percussion (a cajon's
// thumps under maracas, a djembe's bass), a breaks kit, an acoustic kit, and an electronic kick
// whose body swells after its attack.
const SampleKit kRockKit{"rock", "GMRockKit/Kick-Hard.wav", "GMRockKit/HatClosed-Med.wav", "GMRockKit/HatOpen-Med.wav",
                         "GMRockKit/HandClap.wav", "GMRockKit/SideStick-Med.wav"};
// The paths are relative to drumKitFolder(), which sampleKit puts in front of them.
const SampleKit k808Kit{"808", "TR808EmulationKit/808_Kick_Long.flac", "TR808EmulationKit/808_Hat_Closed.flac",
                        "TR808EmulationKit/808_Hat_Open.flac", "TR808EmulationKit/808_Clap.flac",
                        "TR808EmulationKit/808_Shaker.flac"};
const SampleKit kHardKit{"hard electro", "HardElectro1/HardHse_K_02.flac", "HardElectro1/Hard_CHH_01.flac",
                         "HardElectro1/Hard_Hse_OHH_1.flac", "HardElectro1/Clap_1.flac", "HardElectro1/PowR_SN_1.flac"};
const SampleKit kLightKit{"light electro", "ElectricEmpireKit/EE_Kick_Lite_1.flac", "ElectricEmpireKit/EE_Hat_Cl_Dirty.flac",
                          "ElectricEmpireKit/EE_Hat_Op_Dirty.flac", "ElectricEmpireKit/EE_Clap.flac",
                          "ElectricEmpireKit/EE_Conga_1.flac"};
const SampleKit kCajonKit{"cajon", "Gimme A Hand 1.0/CajonThumps-Hard.wav", "Gimme A Hand 1.0/Maraca-Med.wav",
                          "Gimme A Hand 1.0/Tambourine-Med.wav", "Gimme A Hand 1.0/HandClap-Med.wav",
                          "Gimme A Hand 1.0/Maraca-Hard.wav"};
// A kit may mix folders: the closed hat here is a shaker from the 808 kit.
const SampleKit kDjembeKit{"djembe", "circAfrique v4/Djembe1 Bass.wav", "TR808EmulationKit/808_Shaker.flac",
                           "circAfrique v4/Djembe2 Tone.wav", "circAfrique v4/Djembe1 Slap.wav",
                           "circAfrique v4/Kenkeni1 Bell Hit.wav"};
const SampleKit kBreaksKit{"breaks", "VariBreaks/VP Kick 1.flac", "VariBreaks/VP Hat 1 Cl.flac", "VariBreaks/VP Hat 1 Op.flac",
                           "VariBreaks/VP Snare 1.flac", "VariBreaks/VP Snare 2.flac"};
const SampleKit kAcousticKit{"acoustic", "The Black Pearl 1.0/PearlKick-Hard.wav", "GMRockKit/HatClosed-Soft.wav",
                             "GMRockKit/HatOpen-Soft.wav", "The Black Pearl 1.0/PearlSnare-Med.wav",
                             "The Black Pearl 1.0/PearlSideStick-Med.wav"};
const SampleKit kSwellKit{"swelling kick", "ElectricEmpireKit/EE_Kick_Power.flac", "ElectricEmpireKit/EE_Hat_Cl_Bs.flac",
                          "ElectricEmpireKit/EE_Hat_Op_Phaser.flac", "ElectricEmpireKit/EE_Clap_Hard.flac",
                          "ElectricEmpireKit/EE_Conga_2.flac", true};
// A distorted electronic kick (or a stomping one), a breaks kit's hats, snare, toms and click, and a crash.
const SampleKit kDistortedKit{"distorted kick", "ElectricEmpireKit/EE_Kick_Dist.flac",
                              "VariBreaks/VP Hat 3 Cl.flac", "VariBreaks/VP Hat 1 Op.flac",
                              "ElectricEmpireKit/EE_Clap.flac", "VariBreaks/VP Click.flac",
                              false, "VariBreaks/VP Snare 2.flac",
                              "BJA_Pacific/CB_02.aiff", "VariBreaks/VP Tom Mid.flac"};
// Differs from the distorted kit in its name and kick file alone, so a difference in results
// between the two comes down to the kick.
const SampleKit kStompKit{"stomping kick", "ElectricEmpireKit/EE_Kick_Stomp.flac",
                          "VariBreaks/VP Hat 3 Cl.flac", "VariBreaks/VP Hat 1 Op.flac",
                          "ElectricEmpireKit/EE_Clap.flac", "VariBreaks/VP Click.flac",
                          false, "VariBreaks/VP Snare 2.flac",
                          "BJA_Pacific/CB_02.aiff", "VariBreaks/VP Tom Mid.flac"};

// 16 bars of sixteenth hats, claps and a rolling bass without kicks, a body with a click every
// fourth bar and a fill, a breakdown of stabs with a snare roll into the second body, and an outro
// of open off-beat hats fading (or the intro's sounds again): the strongest hits before the first
// kick lie between the beats.
Groove rollingBassIntro(double lead, double drivenPeak, bool rollingOutro = false)
{
    using H = Hats;
    using X = Extra;
    Groove groove{
        .bpm = 131.0,
        .lead = lead,
        .sections = {{.bars = 16, .kicks = false, .hats = H::Sixteenths, .bass = Bass::Rolling, .pad = Pad::None},
                     {.bars = 64, .hats = H::OffBeatSixteenths, .bass = Bass::Rolling, .extra = X::Click, .crash = true,
                      .fill = true, .pad = Pad::Pumping},
                     {.bars = 16, .kicks = false, .hats = H::None, .clap = false, .bass = Bass::None,
                      .extra = X::SyncopatedStabs, .snareRollBars = 2},
                     {.bars = 48, .hats = H::OffBeatSixteenths, .bass = Bass::Rolling, .crash = true,
                      .pad = Pad::Pumping},
                     {.bars = 16, .hats = H::OpenOffBeats, .bass = Bass::None, .fadeTo = 0.35, .pad = Pad::None}},
        .drivenPeak = drivenPeak};
    // Copies the intro over the last section, so this track ends without kicks and without the
    // fade.
    if (rollingOutro)
        groove.sections.back() = groove.sections.front();
    return groove;
}

std::vector<GrooveCase> makeGrooveCases()
{
    using H = Hats;
    using X = Extra;
    using B = Bass;
    std::vector<GrooveCase> cases;
    // The three grid cases, with the noise of their sounds and their first beat varied.
    const std::pair<GridCase, const char*> grid[] = {
        {GridCase::Long128, "long_128"}, {GridCase::DottedRiff120, "dotted_riff_120"}, {GridCase::Bells124, "bells_124"}};
    // Four seeds for each of the three grids make twelve cases, all with synthesised kits because
    // no recorded one is given.
    for (const auto& [which, name] : grid)
        for (const uint32_t seed : {1u, 2u, 5u, 7u}) {
            Groove groove = gridCase(which);
            groove.seed = seed;
            // Shifts the first beat by a different amount for each seed: seed 7 moves a lead of
            // 0.2 s to 0.2497 s.
            groove.lead += 0.0071 * seed;
            cases.push_back({std::string(name) + "_seed" + std::to_string(seed), groove, nullptr});
        }
    auto steady = [&](const char* name, const SampleKit* kit, Groove groove) { cases.push_back({name, groove, kit}); };
    steady("rock_8ths_intro_pad_breakdown", &kRockKit,
           {.bpm = 126.0, .seed = 3,
            .sections = {{.bars = 16, .kicks = false, .hats = H::Eighths}, {.bars = 48},
                         {.bars = 16, .kicks = false, .extra = X::Pad}, {.bars = 40}}});
    // The off-beat hats of the intro play over a shaker on all four sixteenths, so the beat is
    // marked before any kick comes.
    steady("boomy_808_shaker_intro_stab_breakdown", &k808Kit,
           {.bpm = 122.0, .seed = 4,
            .sections = {{.bars = 32, .kicks = false, .hats = H::OffBeats, .extra = X::Shaker}, {.bars = 48},
                         {.bars = 16, .kicks = false, .hats = H::None, .extra = X::Stabs}, {.bars = 40}}});
    steady("hard_kick_offbeat_hats_riff_breakdown", &kHardKit,
           {.bpm = 124.0, .seed = 5,
            .sections = {{.bars = 16, .kicks = false, .hats = H::OffBeats, .clap = false}, {.bars = 64},
                         {.bars = 16, .kicks = false, .extra = X::Riff}, {.bars = 32}}});
    steady("light_kick_percussion_intro_syncopated_bass", &kLightKit,
           {.bpm = 122.0, .seed = 6,
            .sections = {{.bars = 32, .kicks = false, .bass = B::Syncopated, .extra = X::OffBeatHits},
                         {.bars = 64, .bass = B::Syncopated}, {.bars = 16, .kicks = false, .extra = X::Bells}, {.bars = 32}}});
    // The same shaker pattern runs through the intro and the bodies without hats or claps, which
    // leaves the kick as the main change between them.
    steady("cajon_thumps_under_maracas", &kCajonKit,
           {.bpm = 118.5, .seed = 7,
            .sections = {{.bars = 8, .kicks = false, .hats = H::None, .clap = false, .extra = X::Shaker},
                         {.bars = 64, .hats = H::None, .clap = false, .extra = X::Shaker},
                         {.bars = 16, .kicks = false, .extra = X::Pad},
                         {.bars = 48, .hats = H::None, .clap = false, .extra = X::Shaker}}});
    steady("djembe_bass_claps_intro", &kDjembeKit,
           {.bpm = 123.5, .seed = 8,
            .sections = {{.bars = 16, .kicks = false, .hats = H::None, .bass = B::None}, {.bars = 56, .hats = H::OffBeats},
                         {.bars = 8, .kicks = false, .hats = H::None, .clap = false, .bass = B::None, .extra = X::Pad},
                         {.bars = 40, .hats = H::OffBeats}}});
    // The `drive` of 4 flattens the whole mix, so the kicks stand out less from what plays around
    // them.
    steady("soft_clipped_breaks_131", &kBreaksKit,
           {.bpm = 131.0, .seed = 9,
            .sections = {{.bars = 16, .kicks = false}, {.bars = 64}, {.bars = 16, .kicks = false, .hats = H::OffBeats},
                         {.bars = 64}},
            .drive = 4.0});
    steady("swelling_kick_beatless_intro", &kSwellKit,
           {.bpm = 127.25, .seed = 10,
            .sections = {{.bars = 8, .kicks = false, .hats = H::None, .clap = false, .bass = B::None, .extra = X::Pad},
                         {.bars = 64, .bass = B::Syncopated}, {.bars = 32, .kicks = false, .extra = X::Riff},
                         {.bars = 48, .bass = B::Syncopated}}});
    // The only breakdown in this list that keeps its kicks; it drops the hats, claps and bass and
    // adds stabs.
    steady("acoustic_kicks_through_the_breakdown", &kAcousticKit,
           {.bpm = 125.0, .seed = 11,
            .sections = {{.bars = 8, .kicks = false, .hats = H::Sixteenths, .clap = false}, {.bars = 48, .hats = H::Eighths},
                         {.bars = 16, .hats = H::None, .clap = false, .bass = B::None, .extra = X::Stabs},
                         {.bars = 48, .hats = H::Eighths}}});
    steady("offbeat_cracks_before_the_kicks", nullptr,
           {.bpm = 124.0, .seed = 12,
            .sections = {{.bars = 2, .kicks = false, .hats = H::None, .clap = false, .bass = B::None, .extra = X::OffBeatHits},
                         {.bars = 80}, {.bars = 16, .kicks = false}, {.bars = 48}}});
    steady("offbeat_bass_intro_soft_kick", nullptr,
           {.bpm = 125.0, .seed = 13,
            .sections = {{.bars = 16, .kicks = false, .hats = H::None, .clap = false}, {.bars = 64, .hats = H::OffBeats},
                         {.bars = 32, .kicks = false, .hats = H::None, .bass = B::None, .extra = X::Pad}, {.bars = 32}}});
    // Changes the case that was added last, so it has to stay directly after that call.
    cases.back().synthKick = SynthKick::Soft;
    // The rolling bass intro: driven into a soft clipper or clean, with another kick, the first
    // beat moved, the intro's sounds again at the end.
    steady("rolling_bass_intro_distorted_kick_131", &kDistortedKit, rollingBassIntro(0.02, 1.5));
    // A `drivenPeak` of 0 skips the soft clipping, so this mix stays undistorted apart from the
    // kick's own sound.
    steady("rolling_bass_intro_distorted_kick_clean", &kDistortedKit, rollingBassIntro(0.137, 0.0));
    steady("rolling_bass_intro_stomping_kick_131", &kStompKit, rollingBassIntro(0.251, 1.5));
    steady("rolling_bass_intro_and_outro_distorted_kick", &kDistortedKit, rollingBassIntro(0.063, 1.5, true));
    // Drummed live: a tempo drifting by 1.2-3 % and hits a few milliseconds early or late.
    for (const uint32_t seed : {1u, 2u}) {
        // The one section of 8 bars lasts for the whole 180 s, since beats past its end stay in
        // it.
        cases.push_back({"live_rock_121_to_125_seed" + std::to_string(seed),
                         {.bpm = 121.0, .endBpm = 125.0, .jitter = 0.004, .seed = seed, .lead = 0.3, .seconds = 180.0,
                          .sections = {{.bars = 8, .hats = H::Eighths, .bass = B::None}}},
                         &kRockKit, SynthKick::Click, true});
        // The offset of 20 gives these cases other seeds than the rock ones, and so another jitter
        // pattern.
        cases.push_back({"live_acoustic_124_to_122_seed" + std::to_string(seed),
                         {.bpm = 124.0, .endBpm = 122.5, .jitter = 0.003, .seed = seed + 20, .lead = 0.25, .seconds = 200.0,
                          .sections = {{.bars = 8, .hats = H::Sixteenths, .bass = B::None}}},
                         &kAcousticKit, SynthKick::Click, true});
    }
    // Acoustic drummers around 121.7 BPM whose tempo also sways: rescanned with that tempo typed,
    // two steps of the bent lines left a line out between them, and the deck took the kicks after
    // it for off-beats.
    cases.push_back({"live_acoustic_121_to_122_swaying",
                     {.bpm = 121.0, .endBpm = 122.4, .jitter = 0.004, .sway = 1.0, .seed = 52, .lead = 0.26,
                      .seconds = 240.0, .sections = {{.bars = 8, .hats = H::Sixteenths, .bass = B::None}}},
                     &kAcousticKit, SynthKick::Click, true});
    cases.push_back({"live_acoustic_121_to_123_swaying",
                     {.bpm = 120.8, .endBpm = 122.6, .jitter = 0.0055, .sway = 1.75, .seed = 55, .lead = 0.35,
                      .seconds = 240.0, .sections = {{.bars = 8, .hats = H::Eighths, .bass = B::None}}},
                     &kAcousticKit, SynthKick::Click, true});
    // Tracks that step to another tempo (a DJ's edit, a live set's next song), up and down: the
    // lines found again after the step were a half beat out of count with those before it.
    auto stepping = [&](const char* name, const SampleKit* kit, Groove groove) {
        cases.push_back({name, groove, kit, SynthKick::Click, true});
    };
    stepping("step_120_up_to_126", &kRockKit,
             {.bpm = 120.0, .seed = 41, .lead = 0.3, .seconds = 180.0, .stepBpm = 126.0, .stepSeconds = 96.3,
              .sections = {{.bars = 8, .kicks = false, .hats = H::Eighths}, {.bars = 8}}});
    // The step falls between two beats: beat 83 at 39.65 s still lasts as long as one at 126 BPM,
    // and beat 84 at 40.13 s is the first with the length for 121 BPM.
    stepping("step_126_down_to_121", &kRockKit,
             {.bpm = 126.0, .seed = 70, .lead = 0.13, .seconds = 170.0, .stepBpm = 121.0, .stepSeconds = 40.0,
              .sections = {{.bars = 4, .kicks = false, .hats = H::OffBeats},
                           {.bars = 8, .hats = H::OffBeats, .bass = B::None}}});
    stepping("step_123_up_to_129_off_beat_bass", nullptr,
             {.bpm = 123.0, .seed = 43, .lead = 0.25, .seconds = 160.0, .stepBpm = 129.0, .stepSeconds = 60.0,
              .sections = {{.bars = 8, .kicks = false}, {.bars = 8}}});
    stepping("step_129_down_to_123_5_acoustic", &kAcousticKit,
             {.bpm = 129.0, .jitter = 0.002, .seed = 78, .lead = 0.426, .seconds = 194.0, .stepBpm = 123.5,
              .stepSeconds = 87.2,
              .sections = {{.bars = 16, .kicks = false, .hats = H::Eighths},
                           {.bars = 8, .hats = H::Eighths, .bass = B::None}}});
    // Tracks that step to another tempo at the first beat of a breakdown of hats, claps, an off-beat
    // bass and a riff without kicks, up and down, with a 909-like and a soft kick: the breakdown's
    // off-beats took the beat's side at the step, and the kicks on one side of it came on the
    // deck's off-beats.
    auto breakdownStep = [&](const char* name, SynthKick kick, double bpm, double stepBpm, uint32_t seed, double lead,
                             H hats, B bass) {
        cases.push_back({name,
                         {.bpm = bpm, .seed = seed, .lead = lead, .stepBpm = stepBpm, .stepSection = 2,
                          .sections = {{.bars = 16, .kicks = false, .hats = hats, .bass = bass},
                                       {.bars = 48, .hats = hats, .bass = bass},
                                       {.bars = 16, .kicks = false, .hats = hats, .extra = X::GrooveRiff},
                                       {.bars = 64, .hats = hats, .bass = bass}}},
                         nullptr, kick, true});
    };
    breakdownStep("breakdown_step_122_up_to_126", SynthKick::Click, 122.0, 126.0, 90, 0.2, H::Sixteenths, B::OffBeat);
    breakdownStep("breakdown_step_126_down_to_122_soft", SynthKick::Soft, 126.0, 122.0, 91, 0.37, H::OffBeats,
                  B::OffBeat);
    breakdownStep("breakdown_step_123_up_to_127_soft", SynthKick::Soft, 123.0, 127.0, 92, 0.11, H::Eighths,
                  B::Syncopated);
    breakdownStep("breakdown_step_125_down_to_121_5", SynthKick::Click, 125.0, 121.5, 93, 0.29, H::OffBeatSixteenths,
                  B::OffBeat);
    return cases;
}

} // namespace

const std::vector<GrooveCase>& grooveCases()
{
    // The list is built on the first call and lives until the program ends, so references to its
    // cases stay valid.
    static const std::vector<GrooveCase> cases = makeGrooveCases();
    return cases;
}

// Answers a track without channels when a sound the case needs is missing, for example when the
// recorded kits are not installed. Callers have to check for that before using it.
Track grooveCaseTrack(const GrooveCase& groove, uint32_t rate)
{
    const DrumKit kit = groove.kit ? sampleKit(*groove.kit, rate) : synthKit(groove.synthKick, rate, groove.groove.seed);
    // These five must be there for each kit, even when the groove itself never plays one of them.
    for (const std::vector<float>* sound : {&kit.kick, &kit.hat, &kit.openHat, &kit.clap, &kit.percussion})
        if (sound->empty())
            return {};
    // The other three are optional: a kit that names no file for one is complete without it, but a
    // named file that gives no sound fails the case.
    if (groove.kit)
        for (const auto& [file, sound] : {std::pair{groove.kit->snare, &kit.snare},
                                          std::pair{groove.kit->crash, &kit.crash}, std::pair{groove.kit->tom, &kit.tom}})
            if (file && sound->empty())
                return {};
    return grooveTrack(groove.groove, kit, rate);
}

double grooveCaseTempo(const GrooveCase& groove)
{
    // For a drifting tempo this is the middle of the range, so 121 to 125 BPM gives 123. A track
    // with a step answers the tempo before it, and sway is left out.
    const Groove& g = groove.groove;
    if (g.stepBpm > 0.0)
        return g.bpm;
    return g.endBpm > 0.0 ? 0.5 * (g.bpm + g.endBpm) : g.bpm;
}

} // namespace AnalysisFixture
