/*
 * Turns key codes, a virtual key with modifier bits, into reads and writes of deck, library and
 * master parameters, all reached through targets_. keyboardShortcut tries specialKey, then
 * libraryKey, then deckKey, and the first to claim the code ends the search. deckKey looks the
 * code up in a table, built once, that gives action, deck and argument. What lasts between calls
 * is the pending autoplay toggle and, per deck, the held cue key, a play started from the cue and
 * the time a seek key went down, so releases must be reported as well as presses.
 */
#include "app/browser/ZvKeyboardShortcuts.h"

#include "contract/ZvLibraryIds.h"
#include "contract/ZvLoopLength.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvPlayerIds.h"
#include "gui/CzelvoKeyboard.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;

namespace {

// Modifier bits of a key code.
constexpr uint16_t kShift = 0x100;
constexpr uint16_t kCtrl = 0x200;
constexpr uint16_t kAlt = 0x400;

// Virtual keys.
constexpr uint16_t kTab = 9, kEnter = 13, kEscape = 27, kHome = 36, kUp = 38, kDown = 40, kInsert = 45,
                   kDelete = 46, kNumpad0 = 96, kNumpad9 = 105, kF1 = 112, kShiftKey = 16, kCtrlKey = 17,
                   kAltKey = 18, kCapsLock = 20, kPageUp = 33, kPageDown = 34, kEnd = 35, kLeft = 37,
                   kLeftWindows = 91, kApps = 93, kF12 = 123, kSemicolon = 186, kEquals = 187, kComma = 188,
                   kMinus = 189, kPeriod = 190, kSlash = 191, kOpenBracket = 219, kBackslash = 220,
                   kCloseBracket = 221, kQuote = 222;
constexpr uint16_t kAltF4 = kAlt | (kF1 + 3);

// What a deck key does; the argument is the key's value (cue number, player, direction).
enum class DeckAction : uint8_t
{
    // The value of an entry no key was assigned to; deckKey and isShortcut take it to mean that
    // the code is free.
    None,
    Cue,
    Play,
    Stutter,
    PunchInActive,
    Seek,
    HotCue,
    PunchInCue,
    MatchToPlayer,
    PitchCoarse,
    PitchFine,
    PitchReset,
    Sync,
    Quantize,
    TimeStretch,
    HQTimeStretch,
    VinylScratch,
    LoopHalfDouble,
    LoopStep,
    MoveCueBeats,
    MoveCueSamples,
    FourBeatLoop,
    ExitReloop,
    LoopStart,
    LoopEnd,
    Transpose,
    BeatJump1,
    BeatJump16,
    ToAutoCue,
    BeatSyncedStart,
    PreviousNextCue,
    Unload,
    Load,
};

struct DeckEntry
{
    DeckAction action = DeckAction::None;
    int8_t deck = 0;
    int8_t argument = 0;   // a direction (-1, +1) or a number
};

// Eight bits of virtual key and the three modifier bits above them: the largest code is 0x7FF,
// with Shift, Ctrl and Alt all set.
constexpr size_t kCodeCount = 0x800;

struct DeckTable
{
    std::array<DeckEntry, kCodeCount> entries{};

    // The code is used as an index without a check, so it must stay below kCodeCount. A second put
    // for the same code silently replaces the first, so a new shortcut needs a free combination.
    void put(uint16_t code, DeckAction action, int32_t deck, int32_t argument = 0)
    {
        entries[code] = {action, int8_t(deck), int8_t(argument)};
    }
    // A pair of keys of one function: the first steps down (-1), the second up (+1).
    void pair(uint16_t down, uint16_t up, DeckAction action, int32_t deck)
    {
        put(down, action, deck, -1);
        put(up, action, deck, 1);
    }

    DeckTable()
    {
        // Per deck: the keys of each function, deck 1, deck 2, deck 3.
        constexpr uint16_t hotCueKeys[3][4] = {{'1', '2', '3', '4'}, {'5', '6', '7', '8'},
                                               {'9', '0', kMinus, kEquals}};
        constexpr uint16_t pitchKeys[3][2] = {{'Z', 'X'}, {'C', 'V'}, {'B', 'N'}};
        constexpr uint16_t resetKeys[3] = {kComma, kPeriod, kSlash};
        constexpr uint16_t syncKeys[3] = {'D', 'H', 'L'};
        constexpr uint16_t quantizeKeys[3] = {'S', 'G', 'K'};
        constexpr uint16_t vinylKeys[3] = {kSemicolon, kQuote, kBackslash};
        constexpr uint16_t loopKeys[3][2] = {{'E', 'R'}, {'U', 'I'}, {kOpenBracket, kCloseBracket}};
        constexpr uint16_t fourBeatKeys[3] = {'Q', 'T', 'O'};
        constexpr uint16_t exitLoopKeys[3] = {'W', 'Y', 'P'};
        // Match keys: {code, player}.
        constexpr uint16_t matchKeys[3][2][2] = {{{kCtrl | 'A', 2}, {kCtrl | kShift | 'A', 3}},
                                                 {{kCtrl | 'F', 1}, {kCtrl | kShift | 'F', 3}},
                                                 {{kCtrl | kShift | 'J', 1}, {kCtrl | 'J', 2}}};
        for (int32_t d = 0; d < 3; ++d) {
            // Each deck owns four function keys: F1 to F4, F5 to F8 and F9 to F12. For the third
            // deck d is 2, so f(1) is 112 + 8 + 1 = 121, which is F10.
            const auto f = [d](int32_t n) { return uint16_t(kF1 + 4 * d + n); };   // F1 + n of the deck
            put(f(0), DeckAction::Cue, d);
            put(f(1), DeckAction::Play, d);
            put(kShift | f(1), DeckAction::Play, d);
            pair(f(2), f(3), DeckAction::Stutter, d);
            put(kShift | f(0), DeckAction::PunchInActive, d);
            pair(kShift | f(2), kShift | f(3), DeckAction::Seek, d);
            for (int32_t n = 0; n < 4; ++n) {
                put(kCtrl | hotCueKeys[d][n], DeckAction::HotCue, d, n + 1);
                put(kCtrl | kShift | hotCueKeys[d][n], DeckAction::PunchInCue, d, n + 1);
            }
            for (const auto& match : matchKeys[d])
                put(match[0], DeckAction::MatchToPlayer, d, match[1]);
            pair(kCtrl | pitchKeys[d][0], kCtrl | pitchKeys[d][1], DeckAction::PitchCoarse, d);
            pair(kCtrl | kShift | pitchKeys[d][0], kCtrl | kShift | pitchKeys[d][1], DeckAction::PitchFine, d);
            put(kCtrl | resetKeys[d], DeckAction::PitchReset, d);
            put(kCtrl | syncKeys[d], DeckAction::Sync, d);
            put(kCtrl | quantizeKeys[d], DeckAction::Quantize, d);
            put(kCtrl | kShift | quantizeKeys[d], DeckAction::TimeStretch, d);
            put(kCtrl | kShift | syncKeys[d], DeckAction::HQTimeStretch, d);
            put(kCtrl | vinylKeys[d], DeckAction::VinylScratch, d);
            pair(kCtrl | loopKeys[d][0], kCtrl | loopKeys[d][1], DeckAction::LoopHalfDouble, d);
            pair(kAlt | loopKeys[d][0], kAlt | loopKeys[d][1], DeckAction::LoopStep, d);
            pair(kCtrl | kShift | loopKeys[d][0], kCtrl | kShift | loopKeys[d][1], DeckAction::MoveCueBeats, d);
            pair(kCtrl | kAlt | loopKeys[d][0], kCtrl | kAlt | loopKeys[d][1], DeckAction::MoveCueSamples, d);
            put(kCtrl | fourBeatKeys[d], DeckAction::FourBeatLoop, d);
            put(kCtrl | exitLoopKeys[d], DeckAction::ExitReloop, d);
            put(kCtrl | kAlt | fourBeatKeys[d], DeckAction::LoopStart, d);
            put(kCtrl | kAlt | exitLoopKeys[d], DeckAction::LoopEnd, d);
            pair(kCtrl | kShift | fourBeatKeys[d], kCtrl | kShift | exitLoopKeys[d], DeckAction::Transpose, d);
            pair(kCtrl | f(2), kCtrl | f(3), DeckAction::BeatJump1, d);
            pair(kCtrl | kShift | f(2), kCtrl | kShift | f(3), DeckAction::BeatJump16, d);
            put(kCtrl | kShift | f(0), DeckAction::ToAutoCue, d);
            put(kCtrl | kShift | f(1), DeckAction::BeatSyncedStart, d);
            pair(kCtrl | kAlt | f(2), kCtrl | kAlt | f(3), DeckAction::PreviousNextCue, d);
            put(kCtrl | uint16_t(kNumpad0 + 1 + d), DeckAction::Unload, d);
            put(kAlt | uint16_t(kNumpad0 + 1 + d), DeckAction::Load, d);
            put(kAlt | f(0), DeckAction::Load, d);
        }
    }
};

const DeckTable& deckTable()
{
    static const DeckTable table;
    return table;
}

// Compares the whole code, so a keypad digit with a modifier bit does not count and stays a
// shortcut even in the search box.
bool isKeypadDigit(uint16_t code) { return code >= kNumpad0 && code <= kNumpad9; }

} // namespace

ZvKeyboardShortcuts::ZvKeyboardShortcuts(ZvShortcutTargets& targets) noexcept : targets_(targets) {}

float ZvKeyboardShortcuts::read(int32_t controller, uint32_t id, int32_t element)
{
    return targets_.parameter(controller, id, element);
}

// Takes the value before the element, while setParameter takes the element first; with the two
// swapped a call would still compile.
void ZvKeyboardShortcuts::set(int32_t controller, uint32_t id, float value, int32_t element)
{
    targets_.setParameter(controller, id, element, value);
}

// Answers 1 for a key that is used up here and 0 for one left to others.
int32_t ZvKeyboardShortcuts::keyboardShortcut(uint16_t code, bool down, bool repeat, ZvShortcutFocus source)
{
    // Alt alone is folded into the code here. With Ctrl held too the code stays as it came, so a
    // Ctrl+Alt entry of the deck table is found only if the caller has already set both bits.
    const uint8_t held = targets_.heldModifiers();
    if ((held & Gui::ZvKeyModifierAlt) && !(held & Gui::ZvKeyModifierControl)) {
        // Every Alt+key release is swallowed.
        if (!down)
            return 1;
        code |= kAlt;
    }
    // Keypad digits type into the search box.
    if (isKeypadDigit(code) && targets_.focus() == ZvShortcutFocus::SearchBox)
        return 0;
    // 0 and 1 are both final answers: a 0 leaves the key to others without trying the library and
    // deck shortcuts.
    const int32_t special = specialKey(code, down, repeat, source);
    if (special >= 0)
        return special;
    // The bound must be tested first, since deckKey indexes its table with the code unchecked.
    if (code < kCodeCount && (libraryKey(code, down, repeat) || deckKey(code, down, repeat)))
        return 1;
    return 0;
}

// -1 for a key that is no special key.
int32_t ZvKeyboardShortcuts::specialKey(uint16_t code, bool down, bool repeat, ZvShortcutFocus source)
{
    const ZvShortcutFocus focus = targets_.focus();
    switch (code) {
    case kTab:
    case kShift | kTab: {
        if (repeat || !down || !targets_.hasLibraryPanel())
            return 0;
        // The cycle: search box, track list, wait list (while shown), tree.
        std::array<ZvShortcutFocus, 4> cycle{};
        // Only the first count slots belong to the cycle; the rest are zero-filled and must not be
        // searched, since zero may itself be a focus value.
        size_t count = 0;
        cycle[count++] = ZvShortcutFocus::SearchBox;
        cycle[count++] = ZvShortcutFocus::TrackList;
        if (targets_.isWaitListShown() || targets_.isSmartWaitListShown())
            cycle[count++] = ZvShortcutFocus::WaitList;
        cycle[count++] = ZvShortcutFocus::PlaylistTree;
        const auto at = std::find(cycle.begin(), cycle.begin() + count, focus);
        // With the wait list shown count is 4: Tab from the tree gives (3 + 1) % 4 = 0, the search
        // box, and Shift+Tab from there gives (0 + 4 - 1) % 4 = 3, the tree. Adding count first
        // keeps the unsigned sum from wrapping below zero. A focus outside the cycle enters at its
        // first or last stop.
        size_t next = 0;
        if (at == cycle.begin() + count)
            next = code == kTab ? 0 : count - 1;
        else
            next = code == kTab ? (size_t(at - cycle.begin()) + 1) % count
                                : (size_t(at - cycle.begin()) + count - 1) % count;
        targets_.setFocus(cycle[next]);
        return 1;
    }
    case kEnter:
        if (down && focus == ZvShortcutFocus::SearchBox)
            set(kLibrary, LibraryParameter_ApplySearchFilter, 1.0f);
        return 1;
    case kEscape:
        if (repeat || !down)
            return 0;
        targets_.sendKeyToSearchBox(kHome, false);
        targets_.sendKeyToSearchBox(kEscape, false);
        targets_.setFocus(ZvShortcutFocus::SearchBox);
        targets_.sendKeyToSearchBox(kEnter, true);
        return 1;
    case kUp:
    case kDown:
        if (source != ZvShortcutFocus::SearchBox)
            return 0;
        if (down)
            targets_.postKeyToTrackList(code);
        return 1;
    case kInsert:
        if (repeat || !down)
            return 0;
        if (source == ZvShortcutFocus::TrackList
            || (targets_.isWaitListFocused() && targets_.isSmartWaitListShown())) {
            targets_.addSelectionToWaitList();
            return 1;
        }
        return 0;
    case kDelete:
    case kShift | kDelete:
    case kCtrl | kDelete:
    case kCtrl | kShift | kDelete:
    case kAlt | kDelete:
        // Acts on the release; Ctrl+Alt+Delete is the system's.
        if (source == ZvShortcutFocus::WaitList) {
            // The press and its repeats are claimed as well, so nothing else acts on them before
            // the release removes the rows once.
            if (!down && !repeat)
                targets_.removeSelectionFromWaitList();
            return 1;
        }
        if (source == ZvShortcutFocus::TrackList) {
            if (!down && !repeat)
                targets_.deleteSelectedTracks();
            return 1;
        }
        return 0;
    case kAltF4:
        return 1;
    default:
        return -1;
    }
}

// Must list the same codes as the cases of libraryKey: a code added to only one of them would
// either act without being reported by isShortcut or be reported without acting.
bool ZvKeyboardShortcuts::isLibraryKey(uint16_t code) noexcept
{
    constexpr uint16_t codes[] = {106, 111, 109, 107, kCtrl | ' ', kCtrl | kLeft, kCtrl | (kLeft + 2), kCtrl | kUp,
                                  kCtrl | kDown, kCtrl | 'M', kCtrl | (kNumpad0 + 4), kCtrl | (kNumpad0 + 5),
                                  kAlt | (kNumpad0 + 7), kAlt | (kNumpad0 + 8), kAlt | (kNumpad0 + 9),
                                  kCtrl | kShift | kComma, kCtrl | kShift | kPeriod, kCtrl | kShift | kSlash};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Tells whether a code, modifier bits included, is a shortcut, without running it. Of the keys
// specialKey handles only Alt+F4 is reported; Tab, Enter, Escape and the arrows are not.
bool ZvKeyboardShortcuts::isShortcut(uint16_t code) noexcept
{
    return code == kAltF4 || isLibraryKey(code)
           || (code < kCodeCount && deckTable().entries[code].action != DeckAction::None);
}

bool ZvKeyboardShortcuts::libraryKey(uint16_t code, bool down, bool repeat)
{
    const bool press = down && !repeat;
    // Held: the parameter is 1 (or the value) while the key is down.
    const auto hold = [&](int32_t controller, uint32_t id, int32_t element = 0) {
        if (!repeat)
            set(controller, id, down ? 1.0f : 0.0f, element);
    };
    switch (code) {
    case 106: hold(kLibrary, LibraryParameter_FastFwd); return true;
    case 111: hold(kLibrary, LibraryParameter_FastRev); return true;
    case 109:
        if (press)
            set(kLibrary, LibraryParameter_Stop, 1.0f);
        return true;
    case 107:
        if (press)
            prelistenToggle();
        return true;
    case kCtrl | ' ': hold(kLibrary, LibraryParameter_MixNow); return true;
    case kCtrl | kLeft:
    case kCtrl | (kLeft + 2):
        // The direction travels in the element and the value is 1, while PlayListStep below
        // carries the direction in the value. Both go on stepping as the key repeats.
        if (down)
            set(kLibrary, LibraryParameter_PlayListExpandCollapseGroup, 1.0f, code == (kCtrl | kLeft) ? -1 : 1);
        return true;
    case kCtrl | kUp:
    case kCtrl | kDown:
        if (down)
            set(kLibrary, LibraryParameter_PlayListStep, code == (kCtrl | kUp) ? -1.0f : 1.0f);
        return true;
    case kCtrl | 'M':
        // Acts once Ctrl is let go, or Shift is pressed, so the window keeps running meanwhile.
        if (!down && !repeat) {
            // The modifiers are checked at once because they may already allow the toggle; if not,
            // it waits for a later modifiersChanged. The flag does not count, so releasing M twice
            // under one held Ctrl toggles once.
            autoPlayPending_ = true;
            modifiersChanged(targets_.heldModifiers());
        }
        return true;
    case kCtrl | (kNumpad0 + 4):
        if (press)
            set(kLibrary, LibraryParameter_FocusTrackList, 1.0f);
        return true;
    case kCtrl | (kNumpad0 + 5):
        if (press)
            set(kLibrary, LibraryParameter_FocusWaitSmartList, 1.0f);
        return true;
    case kAlt | (kNumpad0 + 7):
        if (press)
            set(kLibrary, LibraryParameter_ToggleSmartList, 1.0f);
        return true;
    case kAlt | (kNumpad0 + 8):
        if (press)
            set(kLibrary, LibraryParameter_ToggleWaitlist, 1.0f);
        return true;
    case kAlt | (kNumpad0 + 9):
        if (press)
            targets_.setFocus(ZvShortcutFocus::SearchBox);
        return true;
    case kCtrl | kShift | kComma: hold(kMaster, MasterParameter_MatchMasterToPlayer, 0); return true;
    case kCtrl | kShift | kPeriod: hold(kMaster, MasterParameter_MatchMasterToPlayer, 1); return true;
    case kCtrl | kShift | kSlash: hold(kMaster, MasterParameter_MatchMasterToPlayer, 2); return true;
    default:
        return false;
    }
}

// Has to be called when the modifiers change, or a toggle left pending by Ctrl+M stays waiting.
// Ctrl held without Shift keeps it pending.
void ZvKeyboardShortcuts::modifiersChanged(uint8_t held)
{
    if (!autoPlayPending_)
        return;
    if ((held & Gui::ZvKeyModifierControl) && !(held & Gui::ZvKeyModifierShift))
        return;
    autoPlayPending_ = false;
    toggleAutoPlay();
}

void ZvKeyboardShortcuts::toggleAutoPlay() { toggle(kLibrary, LibraryParameter_AutoPlay); }

void ZvKeyboardShortcuts::toggle(int32_t controller, uint32_t id) { set(controller, id, 1.0f - read(controller, id)); }

// With no track selected nothing happens, even if the player already holds one. Tracks are
// compared by path, so two objects for one file count as the same track and toggle the run state;
// a different or missing path puts the selected track in.
void ZvKeyboardShortcuts::prelistenToggle()
{
    ZvObjectPtr<ZvObject> playing = targets_.property(kLibrary, LibraryProperty_CasePlayerTrack);
    ZvObjectPtr<ZvObject> selected = targets_.property(kLibrary, LibraryProperty_SelectedTrackFromWaitlistOrTrackList);
    if (!selected)
        return;
    if (playing) {
        auto playingPath = targets_.trackPath(playing.get());
        auto selectedPath = targets_.trackPath(selected.get());
        if (playingPath && selectedPath && playingPath->isEqualToString(selectedPath.get())) {
            toggle(kLibrary, LibraryParameter_Run);
            return;
        }
    }
    targets_.setProperty(kLibrary, LibraryProperty_CasePlayerTrack, selected.get());
}

// Expects a code below kCodeCount. A code with an entry is claimed even when the event does
// nothing, such as a repeat of a press-only key, so it cannot fall through to something else.
bool ZvKeyboardShortcuts::deckKey(uint16_t code, bool down, bool repeat)
{
    const DeckEntry entry = deckTable().entries[code];
    if (entry.action == DeckAction::None)
        return false;
    const int32_t d = entry.deck;
    const auto direction = float(entry.argument);
    const bool press = down && !repeat;
    // The parameter is `value` while the key is down, 0 once it is up.
    const auto hold = [&](uint32_t id, float value) {
        if (!repeat)
            set(d, id, down ? value : 0.0f);
    };
    const auto pressToggle = [&](uint32_t id, bool save) {
        if (!press)
            return;
        toggle(d, id);
        if (save)
            targets_.saveDeckSettings(d);
    };
    const auto pressSet = [&](uint32_t id, float value) {
        if (press)
            set(d, id, value);
    };
    switch (entry.action) {
    case DeckAction::None: return false;
    case DeckAction::Cue:
        if (!repeat)
            cueKey(d, down);
        break;
    case DeckAction::Play:
        if (!repeat)
            playKey(d, code, down);
        break;
    case DeckAction::Stutter: stutterKey(d, direction, down, repeat); break;
    case DeckAction::PunchInActive:
        if (press)
            set(d, PlayerParameter_PunchInCue, read(d, PlayerParameter_ActiveCue));
        break;
    case DeckAction::Seek:
        if (!repeat)
            seekKey(d, direction, down);
        break;
    case DeckAction::HotCue: pressSet(PlayerParameter_ActiveCueAndPosition, direction); break;
    case DeckAction::PunchInCue: pressSet(PlayerParameter_PunchInCue, direction); break;
    case DeckAction::MatchToPlayer: hold(PlayerParameter_MatchToPlayer, direction); break;
    case DeckAction::PitchCoarse:
        if (down)
            pitchKey(d, direction * 0.005f, direction * 0.05f);
        break;
    case DeckAction::PitchFine:
        if (down)
            pitchKey(d, direction * 0.001f, direction * 0.01f);
        break;
    case DeckAction::PitchReset:
        // On a synced, quantised deck a step of 0 recentres the beat grid phase and answers true,
        // and the pitch stays; elsewhere the pitch returns to 1.
        if (press && !nudgeBeatGridPhase(0, d))
            set(d, PlayerParameter_Pitch, 1.0f);
        break;
    case DeckAction::Sync: pressToggle(PlayerParameter_SyncToMaster, true); break;
    case DeckAction::Quantize: pressToggle(PlayerParameter_QuantizeDisabled, true); break;
    case DeckAction::TimeStretch: pressToggle(PlayerParameter_TimeStretchEnabled, true); break;
    case DeckAction::HQTimeStretch: pressToggle(PlayerParameter_HQTimeStretchEnabled, true); break;
    case DeckAction::VinylScratch: pressToggle(PlayerParameter_VinylScratchOn, false); break;
    case DeckAction::LoopHalfDouble:
        if (press)
            loopLength(d, direction < 0 ? 0.5f : 2.0f, 0);
        break;
    case DeckAction::LoopStep:
        if (down)
            loopLength(d, 1.0f, direction * 44.0f);
        break;
    case DeckAction::MoveCueBeats:
        if (press && inLoop(d))
            set(d, PlayerParameter_MoveCueWithBeats, direction);
        break;
    case DeckAction::MoveCueSamples:
        if (down && inLoop(d))
            set(d, PlayerParameter_MoveCueWithSamples, direction * 44.0f);
        break;
    case DeckAction::FourBeatLoop: pressSet(PlayerParameter_Make4BeatLoopCueAtCurrentPosition, 1.0f); break;
    case DeckAction::ExitReloop:
        if (!press)
            break;
        if (playModeOf(read(d, PlayerParameter_PlayMode)) != ZvPlayMode::Normal)
            set(d, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        else
            set(d, PlayerParameter_ReLoop, 1.0f);
        break;
    case DeckAction::LoopStart: pressSet(PlayerParameter_LoopStartAtCurrentPosition, 1.0f); break;
    case DeckAction::LoopEnd: pressSet(PlayerParameter_LoopEndAtCurrentPosition, 1.0f); break;
    case DeckAction::Transpose:
        if (down) {
            // From 0 a step up gives 0.1, which is not below 0.0999 and is kept; from 0.15 a step
            // down gives 0.05, which becomes 0.
            float value = read(d, PlayerParameter_Transpose) + direction * 0.1f;
            // Steps land on zero rather than on a rounding error beside it.
            if (std::fabs(value) < 0.1f - 1e-4f)
                value = 0;
            set(d, PlayerParameter_Transpose, value);
        }
        break;
    case DeckAction::BeatJump1:
        if (!repeat)
            beatJump(d, direction, 1.0f, down);
        break;
    case DeckAction::BeatJump16:
        if (!repeat)
            beatJump(d, direction, 16.0f, down);
        break;
    case DeckAction::ToAutoCue:
        if (press) {
            set(d, PlayerParameter_Cue, 1.0f);
            set(d, PlayerParameter_JumpToAutoCue, 1.0f);
        }
        break;
    case DeckAction::BeatSyncedStart: pressSet(PlayerParameter_BeatSyncedRun, 1.0f); break;
    case DeckAction::PreviousNextCue:
        if (press) {
            // The ends do not wrap: with 5 cues and cue 4 active, next gives 5, which is not below
            // 5 and is dropped, as is the -1 that previous gives from cue 0.
            const int32_t n = int32_t(read(d, PlayerParameter_ActiveCue)) + int32_t(direction);
            if (n >= 0 && float(n) < read(d, PlayerParameter_CueCount))
                set(d, PlayerParameter_ActiveCueAndLoopMode, float(n));
        }
        break;
    case DeckAction::Unload:
        if (press)
            targets_.setProperty(d, PlayerProperty_Track, nullptr);
        break;
    case DeckAction::Load:
        if (press) {
            const uint32_t which = targets_.focus() == ZvShortcutFocus::WaitList ? LibraryProperty_SelectedWaitlistTrack
                                                                                 : LibraryProperty_SelectedTrack;
            ZvObjectPtr<ZvObject> track = targets_.property(kLibrary, which);
            targets_.setProperty(d, PlayerProperty_Track, track.get());
        }
        break;
    }
    return true;
}

// A press on a deck away from its cue sends it there. A press on a deck already at its cue plays
// it while the key is held, and the release returns it to the cue, unless playKey has taken the
// play over by clearing playFromCue.
void ZvKeyboardShortcuts::cueKey(int32_t deck, bool down)
{
    DeckKeys& keys = decks_[size_t(deck)];
    keys.cueHeld = down;
    if (!down) {
        if (keys.playFromCue) {
            keys.playFromCue = false;
            set(deck, PlayerParameter_Cue, 1.0f);
        }
        return;
    }
    // Autoplay only ever drives the first two decks.
    if (deck < 2 && read(kLibrary, LibraryParameter_AutoPlay) != 0)
        set(kLibrary, LibraryParameter_AutoPlay, 0);
    if (read(deck, PlayerParameter_PitchFadeStep) != 0)
        set(deck, PlayerParameter_PitchFadeStep, 0);
    if (read(deck, PlayerParameter_Cue) != 1.0f) {
        set(deck, PlayerParameter_Cue, 1.0f);
    } else {
        keys.playFromCue = true;
        set(deck, PlayerParameter_Run, 1.0f);
    }
}

// Pressed while the cue key is playing from the cue, this takes the play over. The cue key must
// then come up first: releasing play while cue is still held sends the deck back to the cue.
void ZvKeyboardShortcuts::playKey(int32_t deck, uint16_t code, bool down)
{
    DeckKeys& keys = decks_[size_t(deck)];
    if (down) {
        // Plain F10 leaves autoplay running.
        if (code != kF1 + 9 && read(kLibrary, LibraryParameter_AutoPlay) != 0)
            set(kLibrary, LibraryParameter_AutoPlay, 0);
        if (read(deck, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            set(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        // This press is spent on ending the pitch fade step: it returns before Run is touched, so
        // starting or stopping takes a second press.
        if (read(deck, PlayerParameter_PitchFadeStep) != 0) {
            set(deck, PlayerParameter_PitchFadeStep, 0);
            return;
        }
        if (read(deck, PlayerParameter_PitchFade) != 1.0f)
            set(deck, PlayerParameter_PitchFadeStep, 0);
    }
    if (code & kShift) {
        if (down) {
            set(deck, PlayerParameter_Position, read(deck, PlayerParameter_CuePosition));
            set(deck, PlayerParameter_Run, 1.0f);
        }
        return;
    }
    if (!down) {
        if (keys.cueHeld)
            set(deck, PlayerParameter_Cue, 1.0f);
        return;
    }
    // 1 is the normal state of Studder here: stutterKey sets it to 0 when it starts stepping, and
    // the play key puts it back to 1 and plays on.
    if (read(deck, PlayerParameter_Studder) != 1.0f) {
        set(deck, PlayerParameter_Studder, 1.0f);
        set(deck, PlayerParameter_Run, 1.0f);
    } else if (keys.playFromCue) {
        keys.playFromCue = false;
        set(deck, PlayerParameter_Run, 1.0f);
    } else if (read(deck, PlayerParameter_Run) == 0) {
        if (read(deck, PlayerParameter_QuantizeDisabled) == 0 && read(deck, PlayerParameter_Cue) == 1.0f)
            set(deck, PlayerParameter_BeatSyncedRun, 1.0f);
        else
            set(deck, PlayerParameter_Run, 1.0f);
    } else {
        set(deck, PlayerParameter_Run, 0);
    }
}

// What the key pair does depends on the deck: paused away from its cue, it starts stutter
// stepping; stopped at its cue, it shifts the cue; playing normally, it bends the speed while the
// key is held.
void ZvKeyboardShortcuts::stutterKey(int32_t deck, float direction, bool down, bool repeat)
{
    float run = read(deck, PlayerParameter_Run);
    if (run == 0 && read(deck, PlayerParameter_Cue) == 0 && down) {
        if (read(deck, PlayerParameter_PlayMode) != playModeValue(ZvPlayMode::Normal))
            set(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        set(deck, PlayerParameter_Studder, 0);
        set(deck, PlayerParameter_Run, 1.0f);
        // Keeps the local copy in step with the write above, so the same press can already make
        // its first step and does not reach the cue shift below.
        run = 1.0f;
    }
    const float studder = read(deck, PlayerParameter_Studder);
    if (run == 1.0f && studder != 1.0f && down)
        set(deck, PlayerParameter_StudderStep, direction * 88.0f);
    // A paused deck with Cue at 0 was set running above, so this one stands at its cue. From
    // position 1000 a step up moves both cue and playhead to 1200, and repeats go on moving them.
    if (run == 0 && studder == 1.0f && down) {
        const float position = read(deck, PlayerParameter_Position) + direction * 200.0f;
        set(deck, PlayerParameter_CuePosition, position);
        set(deck, PlayerParameter_Position, position);
    }
    // The press sets the bend to 1.02 or 0.98 and the release puts it back to 1; a repeat would
    // only write the same value again.
    if (run == 1.0f && studder == 1.0f && !repeat) {
        const bool tempo = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f && read(deck, PlayerParameter_JogMotorizedScratchOn) != 1.0f;
        set(deck, tempo ? PlayerParameter_TempoBend : PlayerParameter_PitchBend, down ? 1.0f + direction * 0.02f : 1.0f, 2);
    }
}

// Holding the key on a playing deck winds it with a pitch bend of 10 or -10. A tap shorter than
// kSeekTapSeconds jumps by 220500 samples, five seconds at 44100 a second, and works on a stopped
// deck too. While scratching, press and release are both ignored.
void ZvKeyboardShortcuts::seekKey(int32_t deck, float direction, bool down)
{
    if (read(deck, PlayerParameter_IsScratchOn) == 1.0f)
        return;
    DeckKeys& keys = decks_[size_t(deck)];
    if (down) {
        if (read(deck, PlayerParameter_PlayMode) == playModeValue(ZvPlayMode::ReverseRoll))
            set(deck, PlayerParameter_PlayMode, playModeValue(ZvPlayMode::Normal));
        keys.seekPressTime = targets_.now();
    } else if (targets_.now() - keys.seekPressTime < kSeekTapSeconds) {
        // A tap jumps five seconds.
        set(deck, PlayerParameter_PitchBend, 1.0f);
        set(deck, PlayerParameter_Position, read(deck, PlayerParameter_Position) + direction * 220500.0f);
        return;
    }
    if (read(deck, PlayerParameter_Studder) == 1.0f && read(deck, PlayerParameter_Run) == 1.0f)
        set(deck, PlayerParameter_PitchBend, down ? direction * 10.0f : 1.0f);
}

// Answers true when the deck is synced with quantise on; the phase then takes the key's step, even
// if it is already at the limit. False leaves everything unchanged and tells the caller to move
// the pitch instead.
bool ZvKeyboardShortcuts::nudgeBeatGridPhase(float step, int32_t deck)
{
    if (read(deck, PlayerParameter_SyncToMaster) != 1.0f || read(deck, PlayerParameter_QuantizeDisabled) != 0)
        return false;
    // A step of exactly 0 means back to the centre. Otherwise the sum is held in range: 0.48 +
    // 0.05 becomes 0.5.
    const float phase = step == 0 ? 0.0f : std::clamp(read(deck, PlayerParameter_BeatGridPhase) + step, -0.5f, 0.5f);
    set(deck, PlayerParameter_BeatGridPhase, phase);
    return true;
}

void ZvKeyboardShortcuts::pitchKey(int32_t deck, float step, float phaseStep)
{
    if (nudgeBeatGridPhase(phaseStep, deck))
        return;
    const uint32_t id = read(deck, PlayerParameter_TimeStretchEnabled) == 1.0f ? PlayerParameter_Tempo : PlayerParameter_Pitch;
    // From 1.003 a step of 0.005 down gives 0.998, closer to 1 than one step, and becomes 1. From
    // 1 the next step gives 0.995, a full step away, so it is not pulled back.
    float value = read(deck, id) + step;
    // Within one step of the centre lands on it exactly (a hair less, against float rounding).
    if (std::fabs(std::fabs(value) - 1.0f) < std::fabs(step) * 0.999f)
        value = 1.0f;
    set(deck, id, value);
}

// Shared guard of the loop length and cue move keys: the mode alone is not enough, the deck must
// also be running with Studder at 1, so a paused or stutter-stepped deck is refused.
bool ZvKeyboardShortcuts::inLoop(int32_t deck)
{
    const ZvPlayMode mode = playModeOf(read(deck, PlayerParameter_PlayMode));
    return (mode == ZvPlayMode::Loop || mode == ZvPlayMode::PlayToPoint) && read(deck, PlayerParameter_Run) == 1.0f && read(deck, PlayerParameter_Studder) == 1.0f;
}

void ZvKeyboardShortcuts::loopLength(int32_t deck, float factor, float offset)
{
    if (!inLoop(deck))
        return;
    // One formula serves both key pairs: halving 44100 gives 44100 * 0.5 + 0 = 22050, and a step
    // up gives 44100 * 1 + 44 = 44144. A result that zvLoopLengthFits refuses is dropped, not
    // clamped, so the length stays as it was.
    const float length = read(deck, PlayerParameter_CueLength) * factor + offset;
    if (zvLoopLengthFits(length))
        set(deck, PlayerParameter_CueLength, length);
}

// On a running deck the size goes to the parameter of that direction and returns to 0 on release.
// A stopped deck gets one signed value on the press, so 16 beats back is -16, and its release does
// nothing.
void ZvKeyboardShortcuts::beatJump(int32_t deck, float direction, float size, bool down)
{
    if (read(deck, PlayerParameter_Run) != 0) {
        set(deck, direction > 0 ? PlayerParameter_JumpBeatForward : PlayerParameter_JumpBeatBack, down ? size : 0.0f);
        return;
    }
    if (down)
        set(deck, PlayerParameter_JumpBeatAndSetCue, direction * size);
}

void ZvKeyboardShortcuts::searchBoxKeyReleased(uint16_t virtualKey)
{
    // These keys cannot change the text, so they return before the box is read; Delete is absent
    // because it can.
    switch (virtualKey) {
    case kTab: case kShiftKey: case kCtrlKey: case kAltKey: case kCapsLock: case kPageUp: case kPageDown:
    case kEnd: case kHome: case kLeft: case kUp: case kLeft + 2: case kDown: case kInsert: case kLeftWindows:
    case kApps:
        return;
    default:
        if (virtualKey >= kF1 && virtualKey <= kF12)
            return;
    }
    ZvObjectPtr<ZvString> boxText = targets_.searchBoxText();
    // Cut before the comparison, so typing beyond kSearchTextLength does not count as a change.
    if (boxText && boxText->length() > kSearchTextLength)
        boxText = boxText->substringToIndex(kSearchTextLength);
    if (virtualKey == kEscape) {
        // An already empty box is left alone, so a second Escape does not apply the filter again.
        if (boxText && boxText->length() > 0) {
            targets_.clearSearchBox();
            targets_.setSearchText(ZvString::string().get());
            set(kLibrary, LibraryParameter_ApplySearchFilter, 1.0f);
        }
        return;
    }
    if (!boxText)
        boxText = ZvString::string();
    // A change of case alone is not passed on. Unlike Escape, typing sets the text without writing
    // ApplySearchFilter.
    ZvObjectPtr<ZvString> current = targets_.searchText();
    if (current && current->isEqualToStringIgnoringCase(boxText.get()))
        return;
    targets_.setSearchText(boxText.get());
}
