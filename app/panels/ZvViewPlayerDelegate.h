// ZvViewPlayerDelegate: what a deck panel asks of the window that owns the decks' cue lists
// (native lists laid over the panels). The main window implements it; the deck panels keep it
// unretained. Main thread only.
#pragma once

#include "gui/ZvGeometry.h"

#include <cstdint>

class ZvController;
class ZvViewPlayer;

class ZvViewPlayerDelegate
{
public:
    virtual void createCueList(int32_t deck, const Zelvora::Gui::ZvRect& frame) = 0;
    // `top`: the list's y in the deck area.
    virtual void layoutCueList(int32_t deck, const Zelvora::Gui::ZvRect& frame, float top) = 0;
    virtual void redrawCueList(int32_t deck) = 0;
    virtual void reloadCueNames(int32_t deck) = 0;
    virtual void selectCue(int32_t deck, int32_t index) = 0;
    virtual int32_t selectedCue(int32_t deck) = 0;
    virtual void bindDeck(int32_t deck, ZvController* controller, ZvViewPlayer* panel) = 0;
    virtual void applyTheme(int32_t deck) = 0;

protected:
    ~ZvViewPlayerDelegate() = default;
};
