// ZvBrowserListsBridge: the library browser's search box, lists and tree as the main window's
// keyboard, import and View menu see them (ZvBrowserLists), with the column saving the window
// does when a list goes or the mixer is toggled. Main thread.
#pragma once

#include "app/browser/ZvBrowserLists.h"

#include <functional>

class ZvLibraryBrowser;
class ZvViewLibrary;

namespace Zelvora {
class ZvDictionary;
}

class ZvBrowserListsBridge final : public ZvBrowserLists
{
public:
    // `panel` gives the library panel (null while absent); `saveRectangles` stores the list
    // rectangles, which follow every column save.
    ZvBrowserListsBridge(ZvLibraryBrowser& browser, std::function<ZvViewLibrary*()> panel,
                         std::function<void()> saveRectangles);

    QLineEdit* searchBox() override;
    QWidget* trackList() override;
    QWidget* waitList() override;
    QWidget* playlistTree() override;
    bool hasLibraryPanel() override;
    bool isWaitListShown() override;
    bool isSmartWaitListShown() override;
    bool isWaitListFocused() override;
    void addSelectionToWaitList() override;
    void removeSelectionFromWaitList() override;
    void deleteSelectedTracks() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() override;
    void setSearchText(const Zelvora::ZvString* text) override;
    void repaintLists() override;
    void saveListColumns() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> uniquePlaylistName(const Zelvora::ZvString* suggestion,
                                                               bool keepParent) override;

    // A list's columns as they are stored: in display order, the "Key" column last with width 0.
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> storedColumns(bool waitList);

private:
    ZvLibraryBrowser& browser_;
    std::function<ZvViewLibrary*()> panel_;
    std::function<void()> saveRectangles_;
};
