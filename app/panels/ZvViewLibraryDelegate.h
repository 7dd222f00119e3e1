// ZvViewLibraryDelegate: what the library panel asks of the window that hosts the native
// controls it cannot draw itself (search box, tree of lists, track list, wait list). The panel
// creates and lays them out through it and forwards most of the library controller's requests
// to it. Rectangles are in the hosting window's coordinates. The operations keep their order.
// Main thread only.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "gui/ZvGeometry.h"

#include <cstdint>

namespace Zelvora {
class ZvArray;
class ZvString;
} // namespace Zelvora

class ZvViewLibraryDelegate
{
public:
    virtual void createSearchField(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual void createPlaylistTree(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual void createFonts(int32_t size) = 0;
    virtual void createColors() = 0;
    virtual void createTrackList(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual void createWaitList(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvArray> trackListColumns() = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvArray> waitListColumns() = 0;
    // -1 when no row has the focus.
    virtual int32_t focusedTrackListRow() = 0;
    virtual Zelvora::Gui::ZvRect playlistTreeFrame() = 0;
    virtual void setWaitListAreaVisible(bool visible) = 0;
    virtual void selectPendingTrack() = 0;
    virtual void refreshTrackList(bool newCount) = 0;
    virtual void refreshWaitList(bool newCount) = 0;
    virtual void setSearchFieldOrigin(float x, float y) = 0;
    virtual void setTrackListFrame(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual Zelvora::Gui::ZvRect trackListFrame() = 0;
    // Heights below 20 are ignored.
    virtual void setWaitListFrame(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual Zelvora::Gui::ZvRect waitListFrame() = 0;
    virtual void setPlaylistTreeFrame(const Zelvora::Gui::ZvRect& rect) = 0;
    virtual void reloadPlaylists() = 0;
    virtual void reloadSelectedPlaylist() = 0;
    virtual void addPlaylistItem(const Zelvora::ZvString* name, int32_t type) = 0;
    virtual void removePlaylistItem(const Zelvora::ZvString* path) = 0;
    virtual void refreshPlaylists(const Zelvora::ZvString* name, int32_t type, const Zelvora::ZvString* destination,
                                  bool destinationIsGroup) = 0;
    // Null when no list is selected.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> selectedPlaylistName() = 0;
    // Null selects the first item; an unknown name leaves none selected.
    virtual void selectPlaylist(const Zelvora::ZvString* name) = 0;
    virtual void moveTreeSelection(int32_t steps) = 0;
    // mode -1 collapses, 0 toggles, 1 expands; false when no group is selected.
    virtual bool expandSelectedGroup(int32_t mode) = 0;
    // Key texts of the focused rows; null when none.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackKey() = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedWaitListTrackKey() = 0;
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackListTrackKey() = 0;
    virtual void refreshTick() = 0;
    virtual void idle() = 0;
    virtual void focusWaitList() = 0;
    virtual void focusTrackList() = 0;
    virtual void deleteSelectedTracks() = 0;
    virtual void removeSelectionFromWaitList() = 0;
    // False when the user stopped the deletion.
    virtual bool deletingTracksProgress(int32_t done, int32_t total) = 0;
    virtual void addSelectionToWaitList() = 0;
    virtual void setFontSize(int32_t size) = 0;
    virtual int32_t fontSize() = 0;
    virtual void setPlayedTrackFadeTime(int32_t minutes) = 0;
    virtual int32_t playedTrackFadeTime() = 0;
    virtual void setSmartWaitListSource(int32_t trackKey) = 0;
    virtual void showSmartWaitList(bool on) = 0;
    virtual void showWaitList(bool on) = 0;
    virtual void moveToFirstRow() = 0;
    virtual void moveUp(int32_t rows) = 0;
    virtual void moveDown(int32_t rows, bool wrap) = 0;
    virtual void pageUp(int32_t pages) = 0;
    virtual void pageDown(int32_t pages) = 0;
    // Splitter kinds: 1 tree against track list, 2 track list against wait list.
    virtual void beginSplitterDrag(int32_t kind, float x, float y) = 0;
    virtual void dragSplitter(int32_t kind, float x, float y) = 0;
    virtual void endSplitterDrag(int32_t kind, float x, float y) = 0;
    // Elements 0-2 are the decks' panels, any higher one the library panel.
    virtual void setFocusMask(int32_t element, uint32_t mask) = 0;
    virtual uint32_t focusMask(int32_t element) = 0;
    virtual void applyTheme() = 0;
    virtual ~ZvViewLibraryDelegate() = default;
};
