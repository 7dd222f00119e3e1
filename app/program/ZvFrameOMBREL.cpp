/*
 * Builds the program's top-level window, sends its menu commands on to whatever carries them out,
 * and shuts things down in order when the user closes it. Commands go from the most specific test
 * to the widest one: to the main view, to the engine and its input server, or to the application
 * object. mainView_ is null before the view is installed and after onDestroy, so the handlers test
 * it before use. The engine is looked up afresh for each command and may be absent.
 */
#include "app/program/ZvFrameOMBREL.h"

#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvViewMenu.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/program/ZvApplicationOMBREL.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvFrameResources.h"
#include "library/ZvPlaylist.h"

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Null without an engine; onClose also allows for a null controller.
ZvControllerLibrary* libraryController()
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? static_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
}

} // namespace

// A false result can also mean that the window exists but the main view could not be installed in
// it.
bool ZvFrameOMBREL::createFrame()
{
    if (!create(text(u"Torvex").get(), kClientWidth, kClientHeight, Gui::ZvMainMenuResource(),
                Gui::ZvMainAcceleratorResource()))
        return false;
    mainView_ = ZvWindowOmbrel::installInFrame(this);
    return mainView_ != nullptr;
}

ZvWindowOmbrel* ZvFrameOMBREL::mainView() const noexcept { return mainView_; }

// The pointer is cleared before the base class runs, so a command that arrives during the teardown
// finds no view to call.
void ZvFrameOMBREL::onDestroy()
{
    if (mainView_)
        mainView_->stopUpdates();
    mainView_ = nullptr;
    ZvFrameWindow::onDestroy();
}

// True means the command is used up, even when the view, server or engine it needs is missing and
// nothing happens.
bool ZvFrameOMBREL::onCommand(int32_t commandId)
{
    if (commandId == kImportM3uCommand) {
        if (mainView_)
            mainView_->importM3uFiles();
        return true;
    }
    if (ZvLibraryBrowser::isMainMenuCommand(commandId)) {
        if (mainView_ && mainView_->libraryBrowser())
            mainView_->libraryBrowser()->runMainMenuCommand(commandId);
        return true;
    }
    if (ZvViewMenu::isViewCommand(commandId)) {
        if (mainView_)
            mainView_->viewMenu()->runCommand(commandId);
        return true;
    }
    ZvEngine* engine = ZvEngine::sharedEngine();
    ZvInputServer* server = engine ? engine->inputServer() : nullptr;
    if (commandId == kReconnectControllersCommand) {
        if (server)
            server->reconnectPlugins();
        return true;
    }
    if (commandId == kReconnectAudioCommand) {
        if (engine)
            engine->reconnectAudio();
        return true;
    }
    if (commandId >= Gui::kFirstPluginCommandId) {
        // The plug-in whose Window menu item this is opens its window over the main window.
        auto names = server ? server->pluginNames() : ZvObjectPtr<ZvArray>();
        // The server gives the command id for a name, not the reverse, so the names are tried
        // until one maps to this id; an id without a plug-in stays unhandled.
        for (uint32_t index = 0; names && index < names->count(); ++index) {
            auto* name = static_cast<ZvString*>(names->objectAtIndex(index));
            if (server->pluginMenuCommandId(name) == commandId) {
                server->showPluginWindow(name, static_cast<QWidget*>(mainView_));
                return true;
            }
        }
        return false;
    }
    if (commandId != kPreferencesCommand)
        return false;
    if (auto* application = ZvApplicationOMBREL::instance())
        application->openPreferences();
    return true;
}

void ZvFrameOMBREL::onUpdateCommand(int32_t commandId, Gui::ZvCommandState* state)
{
    if (!ZvViewMenu::isViewCommand(commandId)) {
        ZvFrameWindow::onUpdateCommand(commandId, state);
        return;
    }
    if (mainView_) {
        mainView_->viewMenu()->updateCommand(commandId, state);
    } else if (state) {
        state->enabled = false;
        state->checked = false;
    }
}

// A refused quit returns before anything has changed, so the program simply goes on. The placement
// is read while the window still exists, before the base class closes it.
void ZvFrameOMBREL::onClose()
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    if (engine && !engine->confirmQuit())
        return;
    setTitle(text(u"Shutting down Torvex, please wait...").get());
    ZvControllerLibrary* library = libraryController();
    if (library && library->playlist())
        library->playlist()->saveWaitList();
    saveWindowPlacement();
    if (engine && engine->inputServer())
        engine->inputServer()->showPluginWindow(text(ZvInputServer::kVinylInputName).get(), nullptr);
    if (library)
        library->stopScanner();
    ZvFrameWindow::onClose();
}

void ZvFrameOMBREL::saveWindowPlacement()
{
    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    Gui::ZvWindowPlacement placement;
    Gui::ZvScreenRect rect;
    if (!preferences || !windowPlacement(&placement) || !windowRect(&rect))
        return;
    // With 6 or 7 both tested bits are set and nothing is stored, so the earlier WindowSizePos
    // stays. 3 & 6 is 2, so 3 goes on and is stored as maximized, while 1 is stored as not
    // maximized.
    const auto command = int32_t(placement.showCommand);
    if ((command & 6) == 6)
        return;
    auto sizePos = ZvMutableDictionary::dictionaryWithCapacity(10);
    auto put = [&](const char16_t* key, ZvObjectPtr<ZvNumber> value) {
        sizePos->setObjectForKey(value.get(), text(key).get());
    };
    put(u"WindowXpos", ZvNumber::numberWithInt(rect.left));
    put(u"WindowYpos", ZvNumber::numberWithInt(rect.top));
    put(u"WindowWidth", ZvNumber::numberWithInt(rect.right - rect.left));
    put(u"WindowHeight", ZvNumber::numberWithInt(rect.bottom - rect.top));
    put(u"WindowMaximized", ZvNumber::numberWithBool((command & 3) == 3));
    preferences->setObjectForKey(sizePos.get(), text(u"WindowSizePos").get());
}
