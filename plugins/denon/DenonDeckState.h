// DenonDeckState: what a Denon unit keeps per deck (six per unit: decks 0-2 the players, 3 the
// library's pre-listen player, 4 and 5 without settings of their own). The input thread and the
// unit thread share a record without a lock; every field is written whole.
#pragma once

#include <cstdint>

namespace Zelvora::Denon {

inline constexpr int32_t kDeckRecords = 6;
// Decks 0-3 keep settings.
inline constexpr int32_t kDecksWithSettings = 4;
inline constexpr int32_t kPrelistenDeck = 3;
inline constexpr double kDefaultPlatterAdjust = 2.5e-7;
inline constexpr float kUnitAutoIncBend = 0.2f;

struct DenonDeckState
{
    bool settingsChanged = false;
    float jogStroke = 1.0f;
    float jogBendStrength = 5.0f;
    bool jogBendOnly = false;
    float autoIncBend = 0.0f;
    int32_t fastSearchJump = 10;
    bool noStartWindow = false;
    int32_t lastActivedFilter = 0;
    int32_t pitchRange = 2;
    int32_t tempoRange = 2;
    bool displayRemain = false;
    bool displayFrames = false;
    bool displayBpm = false;
    bool altDryWetRotary = false;

    int32_t midiChannel = 0;
    double jogFactor = 0.0;
    double jogStep = 0.0;
    double platterAdjust = kDefaultPlatterAdjust;
};

// The fader range in percent of a range index (0-6), 0 for any other index.
float rangePercent(int32_t index);

} // namespace Zelvora::Denon
