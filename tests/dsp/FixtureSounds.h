// The sounds the generated tracks of the analyser tests are made of, each added into a mono mix
// from a frame on (cut at the mix's end). Deterministic.
#pragma once

#include "tests/dsp/AnalysisFixture.h"

#include <cstdint>
#include <vector>

namespace AnalysisFixture {

// A small deterministic generator, so every run hears the same hat and noise.
struct Noise
{
    uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

// Kick: a falling sine with a fast decay, cut after 0.2 s or, with `fade`, faded out over its
// last 20 ms (a cut is an onset of its own).
void addKick(std::vector<float>& mix, int64_t first, uint32_t rate, bool fade = false);
// Hat: a short burst of differenced noise.
void addHat(std::vector<float>& mix, int64_t first, uint32_t rate, Noise& noise, double level = 0.25);
// A snare-like hit, shorter than the hat: a crack of plain noise over a 190 Hz body.
void addSnare(std::vector<float>& mix, int64_t first, uint32_t rate, Noise& noise, double level);
// A clap: three bursts of differenced noise 9 ms apart, the last one longest.
void addClap(std::vector<float>& mix, int64_t first, uint32_t rate, Noise& noise, double level);
void addKickSound(std::vector<float>& mix, int64_t first, uint32_t rate, KickSound kick, Noise& noise);
// danceTrack's quiet pad: an A minor chord that never stops.
void addPad(std::vector<float>& mix, uint32_t rate);

// A note of `partials` harmonics of `frequency` from `start` seconds for `length` seconds:
// a 5 ms attack (or `attack`), an exponential decay of `decay` seconds (none when 0), `vibrato`
// of the pitch at 5.5 Hz and a 20 ms release.
struct Note
{
    double start;
    double frequency;
    double length;
    double level;
    double decay = 0.15;
    double attack = 0.005;
    double vibrato = 0.0;
    int partials = 3;
};
void addNote(std::vector<float>& mix, const Note& note, uint32_t rate);

} // namespace AnalysisFixture
