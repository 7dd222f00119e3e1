/*
 * Builds the main window over a real engine for each browser test and takes it down again. SetUp
 * makes a fresh folder and library and installs the dialog handlers before it creates the engine
 * and opens the frame; TearDown closes the frame first and releases the engine after that. The
 * open-files handler records each request in the fixture's members and answers with chosenFiles,
 * so a test fills that before it runs a command. A frame can be closed and opened again over the
 * same engine, which is how a restart is played.
 */
#include "tests/app/browser/BrowserFixture.h"

#include "app/ZvDeckTrackReader.h"
#include "app/browser/ZvLibraryBrowser.h"
#include "audio/engine/ZvEngineServices.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"

#include "gui/ZvFileDialogs.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QMainWindow>

#include <filesystem>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;

void BrowserFixture::SetUpTestSuite()
{
    ZvStartServices(ZvEngineServiceSteps());
    ZvDeckTrackReader::install();
}

ZvObjectPtr<ZvPreferences> BrowserFixture::preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

void BrowserFixture::SetUp()
{
    Gui::ZvSetAlertHandler([](const ZvString*, const ZvString*, bool, bool) { return false; });
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root = TestHome::path() + "/" + info->test_suite_name() + "." + info->name();
    fs::remove_all(root);
    makeLibrary(root + "/library", 3);
    useSilentSoundcard();
    fs::create_directories(root + "/input");
    useRealLibraryController(root + "/input");
    // Preferences are found by domain, not through the test's folder, so clearing that folder is
    // not relied on to reset them.
    for (const char* key : {"WindowSizePos", "RecordCaseSplitter", "PlayerPanels"})
        preferences()->setObjectForKey(nullptr, zv(key).get());
    boxes = std::make_unique<MessageBoxes>();
    // The handler captures this fixture, so TearDown has to replace it before the fixture goes
    // away.
    Gui::ZvSetOpenFilesHandler([this](const ZvString* title, const ZvString* startFolder,
                                      std::span<const Gui::ZvFileFilter> filters, bool multiple) {
        ++openDialogs;
        dialogStartFolder = startFolder ? utf8(startFolder) : std::string();
        dialogTitle = title ? utf8(title) : std::string("<none>");
        dialogFilters.clear();
        for (const Gui::ZvFileFilter& filter : filters)
            dialogFilters.push_back(utf8(Gui::ZvQtNameFilter(filter).get()));
        dialogMultiple = multiple;
        auto paths = ZvMutableArray::arrayWithCapacity(uint32_t(chosenFiles.size()));
        for (const std::string& path : chosenFiles)
            paths->addObject(zv(path).get());
        return ZvObjectPtr<ZvArray>(paths);
    });
    ASSERT_TRUE(ZvEngine::createShared(1, nullptr));
    engine = ZvEngine::sharedEngine();
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(library());
    library()->setView(&libraryView);
    openFrame();
}

void BrowserFixture::openFrame()
{
    frame = makeFrame();
    ASSERT_TRUE(frame->createFrame());
    Gui::ZvFrameWindow::setMainFrame(frame.get());
    window = frame->mainView();
    ASSERT_TRUE(window);
}

void BrowserFixture::closeFrame()
{
    if (frame)
        frame->destroyWindow();
    Gui::ZvFrameWindow::setMainFrame(nullptr);
    // Widgets released with deleteLater die only when this event is delivered; sending it here
    // destroys them before the frame object goes.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame.reset();
    window = nullptr;
}

void BrowserFixture::restart()
{
    closeFrame();
    openFrame();
}

void BrowserFixture::TearDown()
{
    closeFrame();
    // library() asks the engine for its controller, so this must come before releaseShared. The
    // view is a member of the fixture and is detached here because it dies with the test.
    if (ZvControllerLibrary* made = library()) {
        made->stopScanner();
        made->setView(nullptr);
    }
    if (engine)
        engine->stop();
    ZvEngine::releaseShared();
    ZvEngine::setInputPluginFolder({});
    Threads::ZvThread::processPendingMessages();
    Gui::ZvSetOpenFilesHandler({});
    boxes.reset();
    Gui::ZvSetAlertHandler({});
}

void BrowserFixture::build(uint32_t count)
{
    window->initialUpdate();
    ASSERT_TRUE(window->playersView());
    ticks(count);
}

void BrowserFixture::show()
{
    frame->showWindow(Gui::ZvShowCommand::Show);
    ASSERT_TRUE(waitFor([&] { return window->playersView() != nullptr; }));
    frame->widget()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == frame->widget(); }));
}

ZvLibraryBrowser* BrowserFixture::showPastStartUp()
{
    show();
    // An ASSERT that fails in show() returns from show() only, so the failure has to be asked for
    // here.
    if (HasFatalFailure() || !waitFor([&] { return window->startupTicks() >= 40; }))
        return nullptr;
    ZvLibraryBrowser* browser = window->libraryBrowser();
    const bool hasLists =
        browser && browser->trackList() && browser->searchField() && browser->playlistTree() && browser->waitList();
    return hasLists ? browser : nullptr;
}

void BrowserFixture::ticks(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        window->tick();
}

ZvControllerLibrary* BrowserFixture::library() const
{
    return engine ? static_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
}

