/*
 * Hosts the deck area and the library container as toolkit views inside one Qt widget and drives
 * them with a timer. The first show builds the toolkit window, the content view, the deck area and
 * the container, then starts the timer. Its ticks post a notification, update the keyboard and the
 * lists, and bring back the saved panels and layout in two delayed steps. Helper objects look the
 * views up through callbacks at call time, so they cope with a view that does not exist yet.
 * Teardown saves first, then unbinds and removes the views, and drops the lists last.
 */
#include "app/browser/ZvWindowOmbrel.h"

#include "app/browser/ZvBrowserListsBridge.h"

#include "app/browser/ZvLibraryBrowser.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/panels/ZvViewLibrary.h"

#include "app/ZvController.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "app/browser/ZvBrowserLists.h"
#include "app/browser/ZvViewMenu.h"
#include "app/browser/ZvWindowKeyboard.h"
#include "app/browser/ZvWindowPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewRecordcase.h"
#include "contract/ZvMasterIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvFrameWindow.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWindow.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>


using namespace Zelvora;

namespace {

// Set by initialUpdate and not by the constructor, so mainWindow() gives null until a window has
// been shown. The destructor clears it only when it still points to the window being destroyed.
ZvWindowOmbrel* theMainWindow = nullptr;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvPreferences> programPreferences()
{
    return ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
}

ZvDictionary* asDictionary(const ZvObjectPtr<ZvObject>& value)
{
    // The result is borrowed from `value`; the caller has to hold that pointer while it uses the
    // dictionary, as restoreLayout does.
    return value && value->isKindOfClass(&ZvDictionary::classRecord) ? static_cast<ZvDictionary*>(value.get())
                                                                      : nullptr;
}

ZvNumber* numberFor(const ZvDictionary* dictionary, const char16_t* key)
{
    // A value of another class is treated like a missing key, so the read helpers leave their
    // target alone in both cases.
    ZvObject* value = dictionary->objectForKey(text(key).get());
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
}

// Leaves `target` as it was when the key is missing.
void readFloat(const ZvDictionary* dictionary, const char16_t* key, float* target)
{
    if (ZvNumber* number = numberFor(dictionary, key))
        *target = number->floatValue();
}

void readInt(const ZvDictionary* dictionary, const char16_t* key, int32_t* target)
{
    if (ZvNumber* number = numberFor(dictionary, key))
        *target = number->intValue();
}

} // namespace

ZvWindowOmbrel::ZvWindowOmbrel(QWidget* parent) : QWidget(parent)
{
    // Qt's default coarse timer may stray by about 5 percent of the interval; the precise type
    // aims at a millisecond.
    updateTimer_.setTimerType(Qt::PreciseTimer);
    updateTimer_.setInterval(kUpdateIntervalMilliseconds);
    QObject::connect(&updateTimer_, &QTimer::timeout, this, [this] { tick(); });
    keyboard_ = std::make_unique<ZvWindowKeyboard>(this);
    cueLists_ = std::make_unique<ZvWindowPlayer>(this);
    // Cue lists hand their keys straight to filterKeyEvent, the same method that the watched
    // controls' keys go through. keyboard_ is used unchecked, so it has to exist before the first
    // key arrives.
    cueLists_->setKeyCallback([this](QWidget* list, QEvent* event) { return keyboard_->filterKeyEvent(list, event); });
    cueLists_->setMovedCallback([this] {
        // The callback is set up before initialUpdate makes the toolkit window, so it has to cope
        // with a missing one.
        if (Gui::ZvView* content = toolkitWindow_ ? toolkitWindow_->contentView() : nullptr)
            content->setNeedsDisplay(true);
    });
    viewMenu_ = std::make_unique<ZvViewMenu>(*this);
}

ZvWindowOmbrel::~ZvWindowOmbrel()
{
    // Comes first so that no tick works on half-removed views. The flag it sets also keeps a late
    // show event from building them.
    stopUpdates();
    if (theMainWindow == this)
        theMainWindow = nullptr;
    // The lists keep their columns and rectangles for the next start.
    if (listsBridge_)
        listsBridge_->saveListColumns();
    // Out of the view tree now, so that the container and the deck area withdraw their panels
    // from the controllers here rather than whenever the toolkit window ends.
    if (recordcaseView_) {
        ZvEngine* engine = ZvEngine::sharedEngine();
        ZvController* library = engine ? engine->controller(ZvEngine::kElementLibrary) : nullptr;
        ZvViewLibrary* panel = recordcaseView_->libraryPanel();
        // Unbound only while the controller still shows this window's panel; a panel bound since
        // then stays in place.
        if (auto* bound = dynamic_cast<ZvControllerLibrary*>(library); bound && panel && bound->libraryView() == panel)
            bound->setView(nullptr);
        recordcaseView_->removeFromSuperview();
    }
    if (playersView_)
        playersView_->removeFromSuperview();
    recordcaseView_.reset();
    playersView_.reset();
    toolkitWindow_.reset();
    // browserLists_ and the keyboard hold plain pointers to the bridge, so they are cleared before
    // it is destroyed. The bridge was built on libraryBrowser_ and therefore has to go before it.
    if (listsBridge_)
        setBrowserLists(nullptr);
    listsBridge_.reset();
    libraryBrowser_.reset();
}

ZvWindowOmbrel* ZvWindowOmbrel::installInFrame(Gui::ZvFrameWindow* frame)
{
    QMainWindow* widget = frame ? frame->widget() : nullptr;
    if (!widget)
        return nullptr;
    const QSize client = frame->clientArea() ? frame->clientArea()->size() : QSize();
    auto* window = new ZvWindowOmbrel;
    window->resize(client);
    // The main window takes ownership of its central widget, so the caller must not delete the
    // returned pointer.
    widget->setCentralWidget(window);
    window->frameWindow_ = frame;
    return window;
}

ZvWindowOmbrel* ZvWindowOmbrel::mainWindow() noexcept { return theMainWindow; }

void ZvWindowOmbrel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    initialUpdate();
}

void ZvWindowOmbrel::initialUpdate()
{
    // Qt sends a show event each time the widget is shown again, but the views may be built only
    // once.
    if (updated_ || stopped_)
        return;
    // Set before the work, so a failure further down is final: a later show event does not try
    // again, and the timer is not started.
    updated_ = true;
    theMainWindow = this;

    toolkitWindow_ = Gui::ZvWindow::windowWithHandle(this, Gui::ZvBackingStoreBuffered);
    if (!toolkitWindow_)
        return;
    ZvObjectPtr<Gui::ZvDesktop> desktop = Gui::ZvDesktop::desktop();
    if (!desktop)
        return;
    toolkitWindow_->setContentView(desktop.get());
    desktop->setFrameSize({float(width()), float(height())});

    if (!frameWindow_)
        frameWindow_ = Gui::ZvFrameWindow::mainFrame();

    playersView_ = ZvViewPlayers::viewPlayersWithFrame(cueLists_.get(), {0, 0, 1000, kDeckAreaHeight});
    if (playersView_)
        desktop->addSubview(playersView_.get());
    attachRecordcaseView();
    updateMinimumSize();

    // Started last, so that the first tick finds the views in place.
    updateTimer_.start();
}

void ZvWindowOmbrel::attachRecordcaseView()
{
    Gui::ZvView* content = toolkitWindow_ ? toolkitWindow_->contentView() : nullptr;
    if (!content)
        return;
    // The order counts: the bridge needs the browser, and the container is created with it.
    // recordcaseView_ is still null at this point, so the panel is passed as a callback that
    // answers null until the container exists.
    libraryBrowser_ = std::make_unique<ZvLibraryBrowser>(this);
    libraryBrowser_->setDeckArea([this] { return playersView_.get(); });
    libraryBrowser_->setLibraryPanel(
        [this] { return recordcaseView_ ? recordcaseView_->libraryPanel() : nullptr; });
    listsBridge_ = std::make_unique<ZvBrowserListsBridge>(
        *libraryBrowser_, [this] { return recordcaseView_ ? recordcaseView_->libraryPanel() : nullptr; },
        [this] { saveListRectangles(); });
    // A starting frame below fully expanded rows; once saved panel choices are applied,
    // ZvViewMenu::containerFrame replaces it.
    recordcaseView_ = ZvViewRecordcase::viewRecordcaseWithFrame(
        libraryBrowser_.get(), {0, kDeckAreaHeight, content->frame().width, kRecordcaseHeight});
    // The library panel has made the search box, lists and tree: the keyboard listens to them.
    setBrowserLists(listsBridge_.get());
    if (!recordcaseView_)
        return;
    content->addSubview(recordcaseView_.get());
    // The library and mixer panels draw for the first time with the container.
    recordcaseView_->setNeedsDisplay(true);
    ZvEngine* engine = ZvEngine::sharedEngine();
    ZvController* library = engine ? engine->controller(ZvEngine::kElementLibrary) : nullptr;
    // The destructor undoes this binding before it removes the container.
    if (library && recordcaseView_->libraryPanel())
        library->setView(recordcaseView_->libraryPanel());
}

void ZvWindowOmbrel::stopUpdates()
{
    // Stopping the timer is not enough: a tick already under way tests this flag after its
    // notification and breaks off.
    stopped_ = true;
    updateTimer_.stop();
}

void ZvWindowOmbrel::tick()
{
    if (stopped_)
        return;
    // The themed scroll bars' auto-repeat comes with the hosted lists.
    ZvEngine* engine = ZvEngine::sharedEngine();
    if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter()) {
        // Made once and kept, which spares a new string on each tick.
        if (!updateTimerName_)
            updateTimerName_ = text(u"ZvUpdateTimer");
        centre->postNotificationName(updateTimerName_.get(), engine, nullptr);
    }
    // An observer may have closed the window.
    if (stopped_)
        return;
    keyboard_->tick();
    if (libraryBrowser_)
        libraryBrowser_->tick();
    cueLists_->tick();
    startupStep();
    // Checked on each tick because the minimum follows the deck area's current height; the call
    // returns early while nothing has changed.
    updateMinimumSize();
}

void ZvWindowOmbrel::startupStep()
{
    // The count rises to kPanelsTick, then on to kLayoutTick, and stops there, so each step runs
    // once. If kPanelsTick were 5, the tick that raises the count from 4 to 5 would do the work,
    // and its return leaves the layout to a later tick.
    if (startupTicks_ < kPanelsTick) {
        if (++startupTicks_ < kPanelsTick)
            return;
        viewMenu_->restorePanelPreferences();
        keyboard_->setFocus(ZvShortcutFocus::TrackList);
        applyTheme();
        if (ZvEngine* engine = ZvEngine::sharedEngine()) {
            engine->startLibraryScanner();
            if (ZvController* master = engine->controller(ZvEngine::kElementMaster))
                master->setParameterAtOffset(MasterParameter_DspOverload, 0, 0, 1.0f, 0);
        }
        return;
    }
    if (startupTicks_ < kLayoutTick) {
        if (++startupTicks_ < kLayoutTick)
            return;
        restoreLayout();
        // Restoring the placement can move the focus; the deck keys go through the track list.
        keyboard_->setFocus(ZvShortcutFocus::TrackList);
        ZvEngine* engine = ZvEngine::sharedEngine();
        if (engine && engine->inputServer())
            engine->inputServer()->notifyPluginsReady();
    }
}

void ZvWindowOmbrel::applyTheme()
{
    Gui::ZvTheme* theme = Gui::ZvTheme::currentTheme();
    Gui::ZvView* content = toolkitWindow_ ? toolkitWindow_->contentView() : nullptr;
    if (theme && content && content->isKindOfClass(&Gui::ZvDesktop::classRecord))
        static_cast<Gui::ZvDesktop*>(content)->applyTheme(theme);
    // The hosted search box, tree and lists are no toolkit views: they take the theme's colours
    // and fonts themselves.
    if (theme && libraryBrowser_)
        libraryBrowser_->applyTheme();
}

QSize ZvWindowOmbrel::minimumTrackingSize() const
{
    if (!playersView_)
        return {};
    // Uses the deck area's present frame height, so a lower deck area also lowers the minimum.
    // Fractions are cut off.
    return {int(playersView_->minimumSize().width), int(playersView_->frame().height + kLibraryMinimumHeight)};
}

void ZvWindowOmbrel::updateMinimumSize()
{
    // This widget is the frame's client: its minimum is the frame's smallest client.
    const QSize minimum = minimumTrackingSize();
    // A default QSize is empty, so a missing deck area ends here. The comparison spares Qt a new
    // minimum size, and the layout pass that follows, on each tick.
    if (minimum.isEmpty() || minimum == appliedMinimum_)
        return;
    appliedMinimum_ = minimum;
    setMinimumSize(minimum);
}

// ---- Layout

void ZvWindowOmbrel::restoreLayout()
{
    auto preferences = programPreferences();
    if (!preferences)
        return;
    auto sizePos = preferences->objectForKey(text(u"WindowSizePos").get());
    ZvDictionary* placement = asDictionary(sizePos);
    // Without a saved window placement the list rectangles are left alone too, even if they were
    // saved.
    if (!placement)
        return;
    // The window gets its size before the lists get their rectangles, so this resize cannot
    // disturb rectangles that were just restored.
    restoreWindowPlacement(placement);
    auto splitter = preferences->objectForKey(text(u"RecordCaseSplitter").get());
    if (ZvDictionary* rectangles = asDictionary(splitter))
        restoreListRectangles(rectangles);
}

void ZvWindowOmbrel::restoreWindowPlacement(const ZvDictionary* sizePos)
{
    Gui::ZvFrameWindow* frame = frameWindow_ ? frameWindow_ : Gui::ZvFrameWindow::mainFrame();
    QMainWindow* widget = frame ? frame->widget() : nullptr;
    Gui::ZvWindowPlacement current;
    if (!widget || !frame->windowPlacement(&current))
        return;
    Gui::ZvScreenRect rect = current.normalRect;
    // Starting from the current rectangle lets a missing key keep its present value.
    int32_t left = rect.left;
    int32_t top = rect.top;
    int32_t width = rect.right - rect.left;
    int32_t height = rect.bottom - rect.top;
    readInt(sizePos, u"WindowXpos", &left);
    readInt(sizePos, u"WindowYpos", &top);
    readInt(sizePos, u"WindowWidth", &width);
    readInt(sizePos, u"WindowHeight", &height);
    ZvNumber* maximizedValue = numberFor(sizePos, u"WindowMaximized");
    const bool maximize = maximizedValue && maximizedValue->boolValue();

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize();
    // Only a rectangle wholly past an edge of the primary screen is rejected. With left -1200 and
    // width 1000, right is -200 and the position is dropped; with left -900, right is 100 and it
    // passes. A saved maximized state is applied either way.
    const int32_t right = left + width;
    const int32_t bottom = top + height;
    const bool offScreen = right < 0 || bottom < 0 || top > screenSize.height() || left > screenSize.width();
    if (!offScreen && current.showCommand != Gui::ZvShowCommand::ShowMaximized) {
        // The rectangle is the frame's outside; the decorations are the window manager's.
        const QRect outer = widget->frameGeometry();
        const QRect inner = widget->geometry();
        // QWidget::move places the outer frame, but resize sets the inner area, so the decorations
        // are taken off the saved size. An outer size of 816 x 639 around 800 x 600 gives 16 and
        // 39, and a saved 1016 x 739 becomes 1000 x 700. The lower limit of 1 keeps the result
        // positive when the saved size is smaller than the decorations.
        const int32_t extraWidth = outer.width() - inner.width();
        const int32_t extraHeight = outer.height() - inner.height();
        widget->move(left, top);
        widget->resize(std::max(1, width - extraWidth), std::max(1, height - extraHeight));
    }
    // Done after the move and resize, so that leaving the maximized state returns to the restored
    // rectangle. The other state flags are kept.
    if (maximize)
        widget->setWindowState(widget->windowState() | Qt::WindowMaximized);
}

void ZvWindowOmbrel::restoreListRectangles(const ZvDictionary* splitter)
{
    ZvLibraryBrowser* lists = libraryBrowser_.get();
    if (!lists)
        return;
    // One rectangle carried through: what a key does not name keeps the value before it.
    Gui::ZvRect carried = lists->playlistTreeFrame();
    readFloat(splitter, u"PlaylistWidth", &carried.width);
    lists->setPlaylistTreeFrame(carried);
    // No key names the track list's y, so it takes the tree's; the wait list in turn takes x and
    // width from the track list. If the tree is 200 wide and TracklistWidth is missing, the track
    // list becomes 200 wide as well.
    readFloat(splitter, u"TracklistXpos", &carried.x);
    readFloat(splitter, u"TracklistWidth", &carried.width);
    readFloat(splitter, u"TracklistHeight", &carried.height);
    lists->setTrackListFrame(carried);
    readFloat(splitter, u"WaitlistYpos", &carried.y);
    readFloat(splitter, u"WaitlistHeight", &carried.height);
    // The wait-list pane takes it only while the library panel shows it.
    if (lists->isWaitAreaShown())
        lists->setWaitListFrame(carried);
}

void ZvWindowOmbrel::saveListRectangles()
{
    auto preferences = programPreferences();
    if (!preferences || !libraryBrowser_)
        return;
    const Gui::ZvRect tree = libraryBrowser_->playlistTreeFrame();
    const Gui::ZvRect tracks = libraryBrowser_->trackListFrame();
    const Gui::ZvRect wait = libraryBrowser_->waitListFrame();
    // The same six keys that restoreListRectangles reads. The wait list's x and width are not
    // among them, because the restore carries them over from the track list.
    auto splitter = ZvMutableDictionary::dictionaryWithCapacity(6);
    auto put = [&](const char16_t* key, float value) {
        splitter->setObjectForKey(ZvNumber::numberWithFloat(value, 2).get(), text(key).get());
    };
    put(u"PlaylistWidth", tree.width);
    put(u"TracklistXpos", tracks.x);
    put(u"TracklistWidth", tracks.width);
    put(u"TracklistHeight", tracks.height);
    put(u"WaitlistYpos", wait.y);
    put(u"WaitlistHeight", wait.height);
    preferences->setObjectForKey(splitter.get(), text(u"RecordCaseSplitter").get());
}

// ---- The lists

void ZvWindowOmbrel::setBrowserLists(ZvBrowserLists* lists)
{
    // Both this pointer and the keyboard's are borrowed and have to change together, so the lists
    // should be swapped through this method alone.
    browserLists_ = lists;
    keyboard_->setBrowserLists(lists);
}

void ZvWindowOmbrel::repaintBrowserLists()
{
    // Null before the container is attached and after teardown; a row toggled from the View menu
    // then repaints nothing here.
    if (browserLists_)
        browserLists_->repaintLists();
}

void ZvWindowOmbrel::saveBrowserListColumns()
{
    if (browserLists_)
        browserLists_->saveListColumns();
}
