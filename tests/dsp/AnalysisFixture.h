// Generated tracks and feeding helpers shared by the analyser tests: a four-part dance loop
// (kick on every beat, hat on the off-beats, bass and pad) built from a tempo, and a way to
// hand any planar signal to an analyser in blocks.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace AnalysisFixture {

// Float, packed: one buffer per channel, or the channels interleaved in one.
Zelvora::Audio::ZvStreamDescription floatFormat(uint32_t rate, uint32_t channels, bool nonInterleaved = true);

// One vector per channel.
using Planar = std::vector<std::vector<float>>;

struct Track
{
    Planar channels;
    // Frame of every beat (the kick's start).
    std::vector<int64_t> beats;
};

// `seconds` of stereo at `rate`: the first beat at `firstBeat` seconds, then one every
// 60 / bpm seconds; each beat's hat `hatAt` of a beat after its kick. Each kick is cut after
// 0.2 s (the cut is an onset too) or, with `fadeKicks`, faded out. Deterministic.
Track danceTrack(double bpm, double seconds, uint32_t rate = 44100, double firstBeat = 0.25, double hatAt = 0.5,
                 bool fadeKicks = false);

// What comes before the first kick of an introTrack (124 BPM; beat B = 60 / 124 s).
enum class Intro {
    Pickup,      // one tonal note 3/8 B before the first kick at 0.3 s
    OffBeatHats, // two bars of hats on the "e" and "a" of each beat, kicks from 4 s
    TonalNotes,  // tonal notes at irregular times for 6 s, kicks from 6.3 s
    Vocal,       // a sung line of syllables with vibrato from 0.4 s, into the kicks from 3.1 s
    Pad,         // a pad chord changing at irregular times, kicks from 5.2 s under it
    BreakFill,   // a bar of a broken kick and snare fill on sixteenths, kicks from 2.5 s
    OffBeatSnares, // as OffBeatHats with a shorter, snare-like hit: a noise crack over a 190 Hz body
    OffBeatClaps,  // as OffBeatHats with a clap: three quick noise bursts
};
inline constexpr double kIntroTempo = 124.0;

// `seconds` of stereo: `intro` over danceTrack's quiet pad, then danceTrack's loop (with faded
// kicks) from the first kick on, under what the intro lets ring on. `beats` holds the kicks.
Track introTrack(Intro intro, uint32_t rate, double seconds = 20.0);
const char* introName(Intro intro);

// The kick of a generated groove.
enum class KickSound {
    Falling, // danceTrack's: a sine falling from 150 to 50 Hz, decaying over 70 ms, faded out at 0.2 s
    Short,   // a sine falling from 130 to 55 Hz, decaying over 25 ms, gone after 0.1 s
    Knock,   // a 65 Hz sine decaying over 45 ms under a 4 ms burst of noise, gone after 0.15 s
};
const char* kickName(KickSound kick);

// A track drummed live over danceTrack's quiet pad: a kick on every beat and a hat half way
// to the next, the first kick at `firstBeat`; the tempo runs from `startBpm` to `endBpm` in
// proportion to time, and every hit lands up to `jitter` seconds early or late (a fixed pattern).
struct LiveDrums
{
    double startBpm = 121.0;
    double endBpm = 125.0;
    double jitter = 0.003;
    double hatLevel = 0.25;
    KickSound kick = KickSound::Falling;
    double firstBeat = 0.3;
    double seconds = 60.0;
};
Track liveTrack(const LiveDrums& drums, uint32_t rate);

// The beat a live drummer plays kick `k` on (before jitter), in seconds: the tempo runs from
// `startBpm` to `endBpm` over `seconds` in proportion to time.
double driftingBeatTime(double startBpm, double endBpm, double seconds, double firstBeat, int64_t k);
// How far (a fraction of the jitter, -1 to 1) hit `n` of a live track lands off its beat.
double jitterOf(int64_t n);

// A swung groove after a pickup: a 440 Hz note 3/8 of a beat long, 3/8 of a beat before the first
// kick at `firstBeat` (with `pickup`), then a kick on every beat, a hat 62 % into each beat and a
// soft one at 25 %, over danceTrack's quiet pad.
struct SwungGroove
{
    double bpm = 122.0;
    double hatLevel = 0.25;
    double softLevel = 0.08;
    KickSound kick = KickSound::Short;
    bool pickup = true;
    double firstBeat = 0.3;
    double seconds = 30.0;
};
Track swungTrack(const SwungGroove& groove, uint32_t rate);

// Two bars of hits on the "e" and "a" of every beat before the kicks start at `firstKick`
// seconds (which need not fall on a half beat of the track's start): each hit `length` seconds
// long, a `noise` share of noise decaying over `decay` seconds (white, differenced or a middle
// band) over a `tone` Hz sine decaying half as fast, its peak `levelDb` against the kick's. Under
// them the dance loop of danceTrack or, with `kicksOnly`, nothing but its faded kick on every beat.
struct OffBeatHits
{
    enum class Band { White, Bright, Middle };
    double bpm = kIntroTempo;
    double firstKick = 4.0;
    double length = 0.02;
    double decay = 0.01;
    double noise = 1.0;
    double tone = 200.0;
    Band band = Band::White;
    double levelDb = 0.0;
    bool kicksOnly = false;
    uint32_t seed = 1;
    double seconds = 20.0;
};
Track offBeatHitsTrack(const OffBeatHits& hits, uint32_t rate);

// A sine of `frequency` Hz and `amplitude`, `frames` long, starting at phase 0.
std::vector<float> sine(double frequency, double amplitude, uint32_t rate, uint32_t frames);

// Pink noise (1/f power) with about `rms` RMS. Deterministic for a seed.
std::vector<float> pinkNoise(uint32_t frames, double rms, uint32_t seed = 1);

// Hands `signal` to `analyse` in blocks of `block` frames (the last one shorter) through a
// buffer list laid out as `format` (non-interleaved or interleaved copies of the channels).
// `analyse` answers false to stop early. Answers the frames handed over.
int64_t feed(const Planar& signal, const Zelvora::Audio::ZvStreamDescription& format, uint32_t block,
             const std::function<bool(uint32_t frames, const Zelvora::Audio::ZvBufferList* list)>& analyse);

} // namespace AnalysisFixture
