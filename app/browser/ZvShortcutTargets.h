// ZvShortcutTargets: everything the keyboard shortcuts act on: the engine's controllers (decks
// 0-2, library 3, master 5), the keyboard focus among the browser's controls, the library
// panel's wait-list state, the list operations and the clock. The main window's keyboard
// implements it over the real program; tests implement it with a recording fake. Main thread.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>

// Where the keyboard focus is, as far as the shortcuts care.
enum class ZvShortcutFocus
{
    Other,
    SearchBox,
    TrackList,
    WaitList,
    PlaylistTree,
    CueList,
};

class ZvShortcutTargets
{
public:
    // ---- Controllers; every access has scope 0 and frame offset 0.
    // The parameter's current value, pending changes included; 0 without the controller.
    virtual float parameter(int32_t controller, uint32_t id, int32_t element) = 0;
    virtual void setParameter(int32_t controller, uint32_t id, int32_t element, float value) = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvObject> property(int32_t controller, uint32_t id) = 0;
    virtual bool setProperty(int32_t controller, uint32_t id, Zelvora::ZvObject* value) = 0;
    // The file path of a track object (a library track); null for anything else.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> trackPath(Zelvora::ZvObject* track) = 0;
    // Has the deck save its settings under "Player<n>".
    virtual void saveDeckSettings(int32_t deck) = 0;

    // ---- Keyboard state
    // Seconds of a steady clock.
    virtual double now() = 0;
    // The modifier keys held now: ZvKeyModifier bits.
    virtual uint8_t heldModifiers() = 0;
    virtual ZvShortcutFocus focus() = 0;

    // ---- The library panel and its lists
    virtual bool hasLibraryPanel() = 0;
    virtual bool isWaitListShown() = 0;
    virtual bool isSmartWaitListShown() = 0;
    // The panel's flag telling that the wait-list area has the focus.
    virtual bool isWaitListFocused() = 0;
    // Focus to one of the controls; the search box gets its whole text selected.
    virtual void setFocus(ZvShortcutFocus target) = 0;
    // A key message sent to the search box, through its own key handling.
    virtual void sendKeyToSearchBox(uint16_t virtualKey, bool down) = 0;
    // A key posted to the track list (it moves its current row).
    virtual void postKeyToTrackList(uint16_t virtualKey) = 0;
    virtual void addSelectionToWaitList() = 0;
    virtual void removeSelectionFromWaitList() = 0;
    virtual void deleteSelectedTracks() = 0;

    // ---- The search box
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> searchBoxText() = 0;
    virtual void clearSearchBox() = 0;
    // The library panel's search text.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() = 0;
    virtual void setSearchText(const Zelvora::ZvString* text) = 0;

protected:
    ~ZvShortcutTargets() = default;
};
