// Full-length grooves as a DJ's library holds them, for the beat-grid tables: sections of bars
// (intros of hats, claps, an off-beat or rolling bass or a pad; bodies with kicks; breakdowns with and
// without kicks holding pads, riffs, stabs or bells), played by synthesised drums or by the
// recorded drum kits of the hydrogen-data and hydrogen-drumkits packages, steady or drummed live
// (a drifting tempo, hits early and late). Deterministic.
#pragma once

#include "tests/dsp/AnalysisFixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AnalysisFixture {

// The sounds of a kit, each trimmed to start where it sounds, at the track's rate.
struct DrumKit
{
    std::string name;
    std::vector<float> kick;
    std::vector<float> hat;
    std::vector<float> openHat;
    std::vector<float> clap;
    // Hand percussion, a shaker or a second snare: the hits of the off-beat and percussion intros.
    std::vector<float> percussion;
    // The sounds only some grooves play (empty: not played): a snare for the roll before a drop,
    // a crash on a section's first beat, a tom for the fill on a section's last beat.
    std::vector<float> snare;
    std::vector<float> crash;
    std::vector<float> tom;
};

// The synthesised kits: a 909-like kick with a click, or a soft, rounder kick with a 2 ms rise;
// `seed` sets the noise of the click, the hats and the clap.
enum class SynthKick { Click, Soft };
DrumKit synthKit(SynthKick kick, uint32_t rate, uint64_t seed = 1);

// A kit of recorded samples: files (relative to the packages' drum-kit folder) of a kick, a hat,
// an open hat, a clap and a percussion sound. `kickSwell` stretches the kick's body to swell
// after its attack. A file that cannot be read leaves its sound empty (the test fails on it).
struct SampleKit
{
    const char* name;
    const char* kick;
    const char* hat;
    const char* openHat;
    const char* clap;
    const char* percussion;
    bool kickSwell = false;
    // Optional (null: the kit has none).
    const char* snare = nullptr;
    const char* crash = nullptr;
    const char* tom = nullptr;
};
DrumKit sampleKit(const SampleKit& kit, uint32_t rate);
// The folder the drum-kit packages install to.
std::string drumKitFolder();

enum class Hats {
    None,
    Sixteenths,
    Eighths,
    OffBeats,
    OpenOffBeats,
    OffBeatSixteenths, // closed on the beat, the "e" and the "a", open on the off-beat
};
enum class Bass {
    None,
    OffBeat,
    Syncopated,
    Rolling, // a note on the "e", the off-beat and the "a" of every beat
};
enum class Extra {
    None,
    Pad,          // only a pad (everything else silenced)
    Riff,         // a pad and a plucked note every 3/4 of a beat (everything else silenced)
    Bells,        // a pad and bells at uneven times (everything else silenced)
    Stabs,        // chord stabs on the "a" of every second beat
    OffBeatHits,  // the percussion on the "e" and "a" of every beat
    Shaker,       // the percussion on every sixteenth
    SyncopatedStabs, // chord stabs on the "a" of 1, the off-beat of 2, the "e" of 3 and the off-beat of 4
    Click,        // the percussion on the last off-beat of every fourth bar
    GrooveRiff,   // a plucked note every 3/4 of a beat over the section's other sounds
};

// The pad under a section: held, ducked on every beat as by a sidechain from the kick, or none.
enum class Pad { Held, Pumping, None };

struct Section
{
    int bars;
    bool kicks = true;
    Hats hats = Hats::Sixteenths;
    bool clap = true; // on 2 and 4
    Bass bass = Bass::OffBeat;
    Extra extra = Extra::None;
    bool crash = false;    // on the section's first beat
    int snareRollBars = 0; // a snare roll over the section's last bars, twice as dense every bar
    bool fill = false;     // toms on the sixteenths of the section's last beat
    double fadeTo = 1.0;   // the hats' and claps' level at the section's end, faded from 1
    Pad pad = Pad::Held;
};

struct Groove
{
    double bpm = 124.0;
    // A live drummer: the tempo runs from bpm to endBpm over the track, and every hit lands up to
    // `jitter` seconds early or late.
    double endBpm = 0.0; // 0: steady
    double jitter = 0.0;
    // A live drummer's tempo also sways around that line by up to this many BPM, over half a minute
    // or so.
    double sway = 0.0;
    uint32_t seed = 1;
    double lead = 0.2;   // the first beat, in seconds
    double seconds = 0.0; // 0: the sections' length and a bar of pad; otherwise the last section repeats
    // A tempo change: from the first beat at or after `stepSeconds` on, the tempo is stepBpm; or,
    // with `stepSection`, from that section's first beat on (`stepSeconds` unused).
    double stepBpm = 0.0; // 0: none
    double stepSeconds = 0.0;
    int stepSection = -1;
    std::vector<Section> sections;
    // Soft-clipped (tanh, driven this many times) before the mix is scaled; 1 leaves it.
    double drive = 1.0;
    // Soft-clipped with the mix's peak driven to this level first (tanh); 0 leaves it.
    double drivenPeak = 0.0;
};

// The track (stereo, both channels nearly alike) and the frame of every kick.
Track grooveTrack(const Groove& groove, const DrumKit& kit, uint32_t rate);

// The three tracks whose grids came out off their kicks: 240 s at 128 BPM and 48 kHz with an
// 8-bar intro of sixteenth hats and a clap and a 32-bar breakdown without kicks; 90 s at 120 BPM
// and 48 kHz with a breakdown of a pad and a riff every 3/4 beat; 100 s at 124 BPM and 44.1 kHz
// with a breakdown of a pad and bells at uneven times.
enum class GridCase { Long128, DottedRiff120, Bells124 };
Groove gridCase(GridCase which);
uint32_t gridCaseRate(GridCase which);
const char* gridCaseName(GridCase which);

} // namespace AnalysisFixture

namespace AnalysisFixture {

// The grooves of the beat-grid tables, each with the kit that plays it and whether its tempo
// moves (drummed live, or stepping to another tempo) or is steady.
struct GrooveCase
{
    std::string name; // letters, digits and underscores: a test's name
    Groove groove;
    // A recorded kit, or a synthesised one when `kit` is null.
    const SampleKit* kit;
    SynthKick synthKick = SynthKick::Click;
    bool moving = false;
};
const std::vector<GrooveCase>& grooveCases();
// The case's track at `rate`: its kit read or made at that rate; no channels when a sound of the
// kit could not be read (the drum-kit packages are missing).
Track grooveCaseTrack(const GrooveCase& groove, uint32_t rate);
// The tempo a steady groove is played at; a live one's average; a stepping one's first tempo (as
// its tag would say).
double grooveCaseTempo(const GrooveCase& groove);

} // namespace AnalysisFixture
