// Full-length arranged dance tracks for the analyser tests: an intro without kicks, a body of
// four-on-the-floor, a breakdown, the body again. Made from AnalysisFixture's sounds.
#pragma once

#include "tests/dsp/AnalysisFixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AnalysisFixture {

struct Arrangement
{
    // The hats of the intro and the bodies: every sixteenth (the off-beat loudest), every
    // eighth, or only the off-beats.
    enum class Hats { Sixteenths, Eighths, OffBeats };

    double bpm = 128.0;
    KickSound kick = KickSound::Falling;
    // Hats with a clap on 2 and 4, no kicks.
    int introBars = 16;
    Hats hats = Hats::Sixteenths;
    // The level of the hats besides the off-beat's (which is 0.25).
    double softHatLevel = 0.1;
    // An off-beat bass under the intro (the bodies always carry it), and its peak level (a kick's
    // is 0.8 before the whole mix is scaled).
    bool introBass = true;
    double bassLevel = 0.3;
    // Two bars of short snare cracks on the "e" and "a" of every beat between the intro and the
    // first kick, nothing else but the quiet pad under them.
    bool cracks = false;
    int bodyBars = 48;
    // A held pad chord, without hats, claps or bass.
    int breakdownBars = 16;
    bool breakdownKicks = false;
    // A plucked note every 3/4 of a beat through the breakdown.
    bool riff = false;
    int lastBodyBars = 48;
    // Silence before the first bar, and the pad alone after the last one.
    double lead = 0.1;
    double tail = 1.0;
};

// Where the parts of an arrangement start, in seconds.
struct ArrangedParts
{
    double intro;
    double cracks;    // the body's start when there are none
    double body;      // the first kick
    double breakdown;
    double lastBody;
    double end;       // the last bar's end
    double seconds;   // the track's length
};
ArrangedParts arrangedParts(const Arrangement& arrangement);

// The stereo track (both channels alike); `beats` holds the frame of every kick, the
// breakdown's too when it has them. Deterministic.
Track arrangedTrack(const Arrangement& arrangement, uint32_t rate);

// A short description for test messages and file names: everything that decides the sound.
std::string arrangementName(const Arrangement& arrangement);

// How far the kicks of a track lie from a grid's lines (frames, in order): the first kick's
// nearest line, the first sixteen kicks' mean distance from theirs, the share of all kicks
// with a line within 10 ms, and the farthest kick's distance.
struct KickFigures
{
    double firstMs = 0.0;
    double firstSixteenMs = 0.0;
    double within = 0.0;
    double farthestMs = 0.0;
    std::string text() const;
};
KickFigures kickFigures(const std::vector<double>& lines, const std::vector<int64_t>& kicks, uint32_t rate);

} // namespace AnalysisFixture
