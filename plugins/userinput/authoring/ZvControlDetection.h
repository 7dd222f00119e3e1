// Control detection of the mapping wizard's learn mode: for every learn record it counts the
// message, shows what the message means for the chosen control type ("Value test:"), and while
// "Learn" is checked runs a small per-type state machine that recognises a control and yields
// its control code line; the learn feedback and the data monitor line follow (ZvLearnFeedback).
// A pure state machine over the wizard's learn record: the views apply the outcome. GUI thread.
//
//     ZvLearnOutcome outcome = handleLearnData(state, settings, instanceSettings, lists, record);
//     if (outcome.jogwheelLearn) storeJogwheelLearn(*generator, isVistaOrLater, *outcome.jogwheelLearn);
#pragma once

#include "foundation/ZvDictionary.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/authoring/ZvLearnFeedback.h"
#include "plugins/userinput/authoring/ZvLearnState.h"

#include <optional>
#include <string>
#include <vector>

namespace Zelvora {

class ZvLuaCodeGenerator;

// One learn record taken apart.
struct ZvLearnRecord
{
    ZvObject* sender = nullptr;
    int32_t instanceIdx = 0;
    int32_t inputType = 0;
    int32_t cookie = 0;
    ZvObjectPtr<ZvData> data;
};

// False when an entry is missing or of another kind.
bool readLearnRecord(const ZvDictionary* record, ZvLearnRecord& out);

// The step-1 page as detection reads it.
struct ZvLearnSettings
{
    bool mapEnabled = true;    // "Controller map enabled"
    bool midiOmni = false;     // "Midi omni mode"
    bool instanceOmni = false; // "Instance omni mode"
    bool learning = false;     // "Learn"
    // The data type recorded at the last refill of the page (HID and the feedback read it) and
    // the data-type list's selection now (MIDI reads it); ZvControlTypeNone for none.
    int32_t dataType = ZvControlTypeNone;
    int32_t selectedDataType = ZvControlTypeNone;
};

// A HID jog wheel's learned values, to store in the open map's header.
struct ZvJogwheelLearn
{
    int32_t maxValue = 0;
    int32_t dirIdx = -1;
};

struct ZvLearnOutcome
{
    bool counted = false;                                  // passed the "map enabled" test
    int32_t dataInCount = 0;                               // shown beside "Data in:"
    std::optional<std::string> valueText;                  // "Value test:"; none leaves it
    std::optional<std::vector<std::string>> detectedLines; // the detected-data list's new content
    bool learnEnded = false;                               // "Learn" unchecked, "Manual" enabled
    std::optional<ZvJogwheelLearn> jogwheelLearn;
    std::optional<ZvLearnSelections> selections; // none: the lists are left alone
    std::optional<std::string> monitorLine;      // for the sender's data monitor
};

inline constexpr int32_t kLastCountingStep = 32;
inline constexpr int32_t kJogwheelStartStep = 3;
inline constexpr int32_t kJogwheelWrap = 16;
inline constexpr char kDetectedDataLabel[] = "Detected data:";
inline constexpr char kSaveHint[] = "Click 'Save' to give it a name";

// Starts a learn of the selected data type: step 0; the detected-data list's new content (no
// line without a selection).
std::vector<std::string> beginLearn(ZvLearnState& state, int32_t selectedDataType);

// One learn record: entry, per-type value and learn step, feedback and bookkeeping.
// `instanceSettings` is the sender's copy of the map's control settings; a HID jog-wheel learn
// writes its JogwheelMaxValue and JogwheelDirIdx.
ZvLearnOutcome handleLearnData(ZvLearnState& state, const ZvLearnSettings& settings, ZvMapHeader& instanceSettings,
                               const ZvLearnLists& lists, const ZvLearnRecord& record);

// Writes the learned jog-wheel values into the open map's header; false when it cannot be read.
bool storeJogwheelLearn(ZvLuaCodeGenerator& generator, bool isVistaOrLater, const ZvJogwheelLearn& learn);

} // namespace Zelvora
