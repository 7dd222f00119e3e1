// ZvKeyboardShortcuts: the program's keyboard shortcuts. Given a key code (the virtual key plus
// 0x100 Shift, 0x200 Ctrl, 0x400 Alt) with its direction and repeat flag, it drives the decks,
// the library and the master through ZvShortcutTargets and answers whether the key was its
// own. Keeps the per-deck cue and seek state and the pending autoplay toggle of Ctrl+M. Also
// the search box's own key rules. Main thread.
//
//     ZvKeyboardShortcuts shortcuts(targets);
//     bool handled = shortcuts.keyboardShortcut(0x200 | 'X', true, false);   // deck 1 pitch up
#pragma once

#include "app/browser/ZvShortcutTargets.h"
#include "contract/ZvGraphElements.h"

#include <array>
#include <cstdint>

class ZvKeyboardShortcuts
{
public:
    static constexpr int32_t kDeckCount = 3;
    static constexpr int32_t kLibrary = int32_t(kLibraryElement);
    static constexpr int32_t kMaster = int32_t(kMasterElement);
    // A seek key released sooner than this jumps instead of bending.
    static constexpr double kSeekTapSeconds = 0.25;
    // The search box reads at most this many characters.
    static constexpr uint32_t kSearchTextLength = 99;

    explicit ZvKeyboardShortcuts(ZvShortcutTargets& targets) noexcept;

    // 1 when the key was handled (the control must not see it), else 0. `source`: the control
    // the key came to.
    int32_t keyboardShortcut(uint16_t code, bool down, bool repeat, ZvShortcutFocus source);
    // Whether the code is one of the shortcuts (so the menus' mnemonics must not take it).
    static bool isShortcut(uint16_t code) noexcept;

    // A modifier key went down or up: a pending Ctrl+M acts once Ctrl is up or Shift is down.
    void modifiersChanged(uint8_t held);
    bool isAutoPlayTogglePending() const noexcept { return autoPlayPending_; }

    // The search box's rule for a key release the shortcuts did not take: Escape empties the
    // box and the search, anything else hands the box's text to the library panel.
    void searchBoxKeyReleased(uint16_t virtualKey);

    // When the deck is synced and quantized: nudges its beat grid by `step` (0 resets it) and
    // answers true; else false.
    bool nudgeBeatGridPhase(float step, int32_t deck);

private:
    struct DeckKeys
    {
        bool cueHeld = false;
        bool playFromCue = false;
        double seekPressTime = 0;
    };

    int32_t specialKey(uint16_t code, bool down, bool repeat, ZvShortcutFocus source);
    bool libraryKey(uint16_t code, bool down, bool repeat);
    static bool isLibraryKey(uint16_t code) noexcept;
    bool deckKey(uint16_t code, bool down, bool repeat);

    void cueKey(int32_t deck, bool down);
    void playKey(int32_t deck, uint16_t code, bool down);
    void stutterKey(int32_t deck, float direction, bool down, bool repeat);
    void seekKey(int32_t deck, float direction, bool down);
    void pitchKey(int32_t deck, float step, float phaseStep);
    void loopLength(int32_t deck, float factor, float offset);
    void beatJump(int32_t deck, float direction, float size, bool down);
    void toggle(int32_t controller, uint32_t id);
    void toggleAutoPlay();
    void prelistenToggle();
    bool inLoop(int32_t deck);

    float read(int32_t controller, uint32_t id, int32_t element = 0);
    void set(int32_t controller, uint32_t id, float value, int32_t element = 0);

    ZvShortcutTargets& targets_;
    std::array<DeckKeys, kDeckCount> decks_{};
    bool autoPlayPending_ = false;
};
