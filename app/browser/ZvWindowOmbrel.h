// ZvWindowOmbrel: the main window, the main frame's central widget. At its first update it binds
// a toolkit window with a desktop to itself and puts the deck area (above) and the
// library-and-mixer container (below) into it; from then on its 15 ms update timer drives the
// program: every tick posts "ZvUpdateTimer" for the controllers to refresh on, the 20th tick
// applies the theme, starts the library scanner and arms the master's overload light, the 40th
// restores the saved window placement and list rectangles and tells the input plug-ins the
// program is ready. Main thread only.
//
//     ZvWindowOmbrel* window = ZvWindowOmbrel::installInFrame(frame);   // the frame's client
//     frame->showWindow(ZvShowCommand::Show);                           // first update, timer
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "gui/ZvGeometry.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Zelvora {
class ZvDictionary;
namespace Gui {
class ZvFrameWindow;
class ZvWindow;
} // namespace Gui
} // namespace Zelvora

class ZvBrowserLists;
class ZvBrowserListsBridge;
class ZvViewMenu;
class ZvLibraryBrowser;
class ZvViewPlayers;
class ZvViewRecordcase;
class ZvWindowKeyboard;
class ZvWindowPlayer;

class ZvWindowOmbrel : public QWidget
{
public:
    static constexpr int32_t kUpdateTimerId = 4001;
    static constexpr int32_t kUpdateIntervalMilliseconds = 15;
    // The ticks after which the deferred start-up steps run.
    static constexpr uint32_t kPanelsTick = 20;
    static constexpr uint32_t kLayoutTick = 40;
    static constexpr float kDeckAreaHeight = 423;
    static constexpr float kRecordcaseHeight = 267;
    // Room below the deck area the smallest window keeps for the library.
    static constexpr float kLibraryMinimumHeight = 250;

    explicit ZvWindowOmbrel(QWidget* parent = nullptr);
    ~ZvWindowOmbrel() override;

    // A main window made the frame's client (replacing the plain one, at its size) and owned
    // by the frame's widget; null when the frame has no widget.
    static ZvWindowOmbrel* installInFrame(Zelvora::Gui::ZvFrameWindow* frame);
    // The main window of the program: the one whose first update ran last, until it goes.
    static ZvWindowOmbrel* mainWindow() noexcept;

    // Builds the toolkit window, the deck area and the container and starts the update timer.
    // Runs once (later calls do nothing); the first show runs it when nobody did.
    void initialUpdate();
    // One tick of the update timer; tests call it directly.
    void tick();
    // Stops the update timer for good (the window is going).
    void stopUpdates();
    bool isUpdating() const { return updateTimer_.isActive(); }
    uint32_t startupTicks() const noexcept { return startupTicks_; }

    // The smallest size the user can drag the frame's client to: the deck area's minimum width,
    // its height plus room for the library; empty before the first update.
    QSize minimumTrackingSize() const;

    // ---- Layout ("com.zelvora.torvex")
    // "WindowSizePos" onto the frame and "RecordCaseSplitter" onto the list rectangles.
    void restoreLayout();
    // Writes "RecordCaseSplitter" from the list rectangles.
    void saveListRectangles();

    Zelvora::Gui::ZvWindow* toolkitWindow() const noexcept { return toolkitWindow_.get(); }
    ZvViewPlayers* playersView() const noexcept { return playersView_.get(); }
    ZvViewRecordcase* recordcaseView() const noexcept { return recordcaseView_.get(); }
    // The search box, tree and lists of the library panel.
    ZvLibraryBrowser* libraryBrowser() const noexcept { return libraryBrowser_.get(); }

    // ---- Commands, keyboard and cue lists
    // File > Import m3u file(s): each chosen playlist becomes a static list of its existing
    // track files.
    void importM3uFiles();
    // The library panel's lists (null: none); their keys go to the shortcuts from now on.
    void setBrowserLists(ZvBrowserLists* lists);
    ZvBrowserLists* browserLists() const noexcept { return browserLists_; }
    ZvWindowKeyboard* keyboard() const noexcept { return keyboard_.get(); }
    ZvWindowPlayer* cueLists() const noexcept { return cueLists_.get(); }
    ZvViewMenu* viewMenu() const noexcept { return viewMenu_.get(); }
    // Forwarded to the lists when there are any.
    void repaintBrowserLists();
    void saveBrowserListColumns();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void attachRecordcaseView();
    void applyTheme();
    void updateMinimumSize();
    void restoreWindowPlacement(const Zelvora::ZvDictionary* sizePos);
    void restoreListRectangles(const Zelvora::ZvDictionary* splitter);
    void startupStep();

    Zelvora::ZvObjectPtr<ZvViewRecordcase> recordcaseView_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvWindow> toolkitWindow_;
    Zelvora::ZvObjectPtr<ZvViewPlayers> playersView_;
    Zelvora::Gui::ZvFrameWindow* frameWindow_ = nullptr;   // found at the first update
    QTimer updateTimer_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> updateTimerName_;
    uint32_t startupTicks_ = 0;
    bool updated_ = false;
    bool stopped_ = false;
    QSize appliedMinimum_;

    // The name a new list from an import is stored under; null to give up.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> newListName(const Zelvora::ZvString* suggestion);

    ZvBrowserLists* browserLists_ = nullptr;   // not owned
    std::unique_ptr<ZvWindowKeyboard> keyboard_;
    std::unique_ptr<ZvWindowPlayer> cueLists_;
    std::unique_ptr<ZvViewMenu> viewMenu_;
    std::unique_ptr<ZvLibraryBrowser> libraryBrowser_;
    std::unique_ptr<ZvBrowserListsBridge> listsBridge_;
};
