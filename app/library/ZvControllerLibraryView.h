// ZvControllerLibraryView: what the library controller asks of the library panel and the
// library browser window behind it. The panel implements it; the controller keeps it (not
// retained) and reaches its panel only through it. Main thread only.
#pragma once

#include "app/ZvControllerView.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvArray;
class ZvString;
} // namespace Zelvora

class ZvControllerLibraryView : public ZvControllerView
{
public:
    virtual void addCurrentToWaitlist() = 0;
    virtual void applyTheme() = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvArray> columnNames() = 0;
    // Null when no list is selected.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> currentPlaylistName() = 0;
    virtual int32_t currentRow() = 0;
    virtual void deleteCurrentFromWaitlist() = 0;
    virtual bool fastForwardIndicator() = 0;
    // Key texts of the focused rows; null when none.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedStaticListTrackKey() = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackKey() = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedWaitListTrackKey() = 0;
    virtual void focusTracklist() = 0;
    virtual void focusWaitSmartlist() = 0;
    virtual int32_t fontSize() = 0;
    virtual bool isSideListFocused() = 0;
    virtual bool isSmartlistShown() = 0;
    virtual bool isWaitlistShown() = 0;
    virtual void pageSelectionDown(int32_t pages) = 0;
    virtual void pageSelectionUp(int32_t pages) = 0;
    virtual int32_t playedTrackFadeTime() = 0;
    // kind: 240 smart list, 256 static list, 4096 group.
    virtual void playlistAdded(const Zelvora::ZvString* name, int32_t kind) = 0;
    virtual void playlistMoved(const Zelvora::ZvString* name, int32_t type, const Zelvora::ZvString* destination,
                               bool destinationIsGroup) = 0;
    virtual void playlistRemoved(const Zelvora::ZvString* name) = 0;
    virtual void refreshRows(bool flag) = 0;
    virtual void reloadData() = 0;
    virtual void reloadPlaylistTree() = 0;
    virtual void reloadWaitlist(bool flag) = 0;
    virtual bool rewindIndicator() = 0;
    // Null when the search field is empty.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() = 0;
    virtual void selectFirstRow() = 0;
    virtual void selectPlaylistNamed(const Zelvora::ZvString* name) = 0;
    virtual void setAutoplayIndicator(bool on) = 0;
    virtual void setAutoplayStatusText(const Zelvora::ZvString* text) = 0;
    virtual void setCurrentListType(int32_t type) = 0;
    virtual void setFastForwardIndicator(bool on) = 0;
    virtual void setFontSize(int32_t size) = 0;
    virtual void setMixIndicator(bool on) = 0;
    virtual void setPauseIndicator(bool on) = 0;
    virtual void setPlayedTrackFadeTime(int32_t time) = 0;
    virtual void setPlayerFocusColor(int32_t element, uint32_t colour) = 0;
    virtual void setPlayIndicator(bool on) = 0;
    virtual void setPreListenTime(const Zelvora::ZvString* text) = 0;
    virtual void setRewindIndicator(bool on) = 0;
    // Null shows a blank.
    virtual void setScanStatusText(const Zelvora::ZvString* text) = 0;
    virtual void setShuffleIndicator(bool on) = 0;
    virtual void setSmartlistTrackKey(const Zelvora::ZvString* key) = 0;
    // False when the user stopped the operation.
    virtual bool showOperationProgress(int32_t index, int32_t total) = 0;
    virtual void showSmartlist(bool shown) = 0;
    virtual void showWaitlist(bool shown) = 0;
    virtual void stepPlaylistSelection(int32_t steps) = 0;
    virtual void stepSelectionDown(int32_t rows, bool wrap) = 0;
    virtual void stepSelectionUp(int32_t rows) = 0;
    virtual void tick() = 0;
    virtual void toggleGroup(int32_t element) = 0;
    virtual void trackPlayed(const Zelvora::ZvString* key) = 0;
};
