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
};
inline constexpr double kIntroTempo = 124.0;

// `seconds` of stereo: `intro` over danceTrack's quiet pad, then danceTrack's loop (with faded
// kicks) from the first kick on, under what the intro lets ring on. `beats` holds the kicks.
Track introTrack(Intro intro, uint32_t rate, double seconds = 20.0);
const char* introName(Intro intro);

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
