// ZvBrowserLists: what the main window's keyboard, M3U import and menus need of the library
// panel's lists, search box and tree. The lists implement it and hand it to the main window
// (ZvWindowOmbrel::setBrowserLists); without it those keys do nothing and the import names
// its lists at the top of the tree. Main thread.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

class QLineEdit;
class QWidget;

class ZvBrowserLists
{
public:
    // The controls; null while absent. The main window filters their keys.
    virtual QLineEdit* searchBox() = 0;
    virtual QWidget* trackList() = 0;
    virtual QWidget* waitList() = 0;
    virtual QWidget* playlistTree() = 0;

    virtual bool hasLibraryPanel() = 0;
    virtual bool isWaitListShown() = 0;
    virtual bool isSmartWaitListShown() = 0;
    virtual bool isWaitListFocused() = 0;
    virtual void addSelectionToWaitList() = 0;
    virtual void removeSelectionFromWaitList() = 0;
    virtual void deleteSelectedTracks() = 0;
    // The library panel's search text.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() = 0;
    virtual void setSearchText(const Zelvora::ZvString* text) = 0;
    // Redraws both lists (the deck area above changed height).
    virtual void repaintLists() = 0;
    // Saves both lists' columns and rectangles.
    virtual void saveListColumns() = 0;
    // The name a new list is stored under (made unique), or null to give up.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> uniquePlaylistName(const Zelvora::ZvString* suggestion,
                                                                       bool keepParent) = 0;

protected:
    ~ZvBrowserLists() = default;
};
