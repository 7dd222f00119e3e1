/*
 * Runs the program from start to exit: it brings up services, toolkit, main window and shared
 * engine in that order, and takes them down again with flags that record how far start-up got. In
 * between it turns menu commands into library properties, dialogs or web pages, and answers
 * notifications with a message box or a plug-in editor. It is also the library's playlist
 * delegate, so imports and removals report here; they disable the main window and show a progress
 * window only if they outlast a delay.
 */
#include "app/program/ZvApplicationOMBREL.h"

#include "app/ZvDialogVstEdit.h"
#include "app/preferences/ZvAppPreferences.h"

#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/ZvInputServer.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/program/ZvFrameOMBREL.h"
#include "audio/engine/ZvEngineServices.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvFrameResources.h"
#include "gui/ZvGuiInitialize.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvShell.h"
#include "gui/ZvTheme.h"
#include "gui/ZvThreadTimer.h"
#include "gui/ZvWindowState.h"
#include "library/ZvPlaylist.h"
#include "platform/PlatformKeyboard.h"
#include "platform/PlatformRegistry.h"

#include <cstdio>

using namespace Zelvora;

namespace {

constexpr char16_t kDomain[] = u"com.zelvora.torvex";
constexpr char16_t kProgramKey[] = u"Software\\Zelvora\\Torvex";
constexpr char16_t kLibraryFileName[] = u"Torvex Library.zvl";

// Set by the constructor and cleared by the destructor only if it still points to the object going
// away, so a later instance is not lost.
ZvApplicationOMBREL* theApplication = nullptr;
// When set, runChooseLibrary calls this instead of opening the dialog; it must answer with one of
// the ZvDialogChooseLibrary result ids and fill in the folder itself.
ZvApplicationOMBREL::ChooseLibrary chooseLibraryHandler;
std::string instanceName = "torvex";

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvPreferences> programPreferences() { return ZvPreferences::preferencesForDomain(text(kDomain).get()); }

bool named(ZvNotification* notification, const char16_t* name)
{
    return notification->name() && notification->name()->isEqualToString(text(name).get());
}

ZvController* libraryUnit()
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(ZvEngine::kElementLibrary) : nullptr;
}

// Null without an engine or a library, and also when the library element is of another class, so
// callers test the result.
ZvControllerLibrary* libraryController() { return dynamic_cast<ZvControllerLibrary*>(libraryUnit()); }

// The engine makes the library controller through these.
ZvObjectPtr<ZvController> createLibrary() { return ZvControllerLibrary::create(); }
// The unchecked cast here and in startLibraryScanner relies on the library having come from
// createLibrary, which is registered together with them in setLibraryHooks.
void restoreLibrarySettings(ZvController* library, const ZvString* key)
{
    static_cast<ZvControllerLibrary*>(library)->restoreSettings(key);
}
void startLibraryScanner(ZvController* library) { static_cast<ZvControllerLibrary*>(library)->startScanner(false); }

struct ErrorString
{
    int32_t code;
    const char16_t* text;
};
constexpr ErrorString kErrorStrings[] = {
    {1001, u"Torvex could not stop the current soundcard."},
    {1002, u"Torvex could not start selected soundcard."},
    {1003, u"Torvex could not create the selected soundcard."},
    {1004, u"Torvex cannot quit because one or more ReWire slave applications are still running. Please switch "
           u"to the ReWire slave applications and quit them; then return and quit Torvex."},
    {1005, u"Torvex could not create a deferred renderer. Deferred rendering will not be used"},
    {1006, u"MIDI inputs used in the previous session could not be found. Open the preferences dialog and check "
           u"your midi settings."},
    {1007, u"Rewire.dll could not be located or successfully loaded. Torvex will exit. Please re-install "
           u"Torvexand try again."},
};

constexpr Gui::ZvFileFilter kAddFileFilters[] = {
    {u"MP3 Files (*.mp3)", u"*.mp3"},
    {u"AAC Files (*.mp4, *.m4a)", u"*.mp4;*.m4a"},
    {u"Wave Files (*.wav, *.wave)", u"*.wav;*.wave"},
    {u"AIFF Files (*.aif, *.aiff)", u"*.aif; *.aiff"},
    {u"OGG Files (*.ogg)", u"*.ogg"},
    {u"FLAC Files (*.flac)", u"*.flac"},
    {u"All Files", u"*.*"},
};

// The maker's pages the help commands open.
constexpr char16_t kUpdatePage[] = u"https://www.torvex.example/update";
constexpr char16_t kSupportPage[] = u"https://www.torvex.example/support";

// The const_cast is needed only because the request holds its text as a non-const string; callers
// keep passing const ones.
void showMessage(bool owned, const char16_t* caption, const ZvString* message, Gui::ZvMessageBoxIcon icon)
{
    Gui::ZvMessageBoxRequest request;
    request.ownedByMainFrame = owned;
    request.caption = text(caption);
    request.text = ZvObjectPtr<ZvString>(const_cast<ZvString*>(message));
    request.icon = icon;
    Gui::ZvShowMessageBox(request);
}

} // namespace

void ZvApplicationOMBREL::setChooseLibraryHandler(ChooseLibrary handler) { chooseLibraryHandler = std::move(handler); }
void ZvApplicationOMBREL::setInstanceName(std::string name) { instanceName = std::move(name); }

ZvApplicationOMBREL::ZvApplicationOMBREL() { theApplication = this; }

ZvApplicationOMBREL::~ZvApplicationOMBREL()
{
    playlistProgress_.destroyWindow();
    if (theApplication == this)
        theApplication = nullptr;
}

ZvApplicationOMBREL* ZvApplicationOMBREL::instance() noexcept { return theApplication; }

// The unchecked cast holds because InitInstance installs a ZvFrameOMBREL as the main window;
// before that callers get null and must test for it.
ZvFrameOMBREL* ZvApplicationOMBREL::frame() const noexcept { return static_cast<ZvFrameOMBREL*>(mainWindow()); }

// ---- Start-up

bool ZvApplicationOMBREL::InitInstance()
{
    // This check comes before services, toolkit and preferences, so a second start raises the
    // running program and leaves without having touched any of them.
    instanceGuard_ = std::make_unique<Gui::ZvSingleInstance>(instanceName);
    if (instanceGuard_->isSecondInstance()) {
        instanceGuard_->askFirstToRaise();
        return false;
    }
    // The frame is looked up when the request arrives, not captured, so a request that comes
    // before the main window exists does nothing.
    instanceGuard_->listen([] {
        if (auto* frame = Gui::ZvFrameWindow::mainFrame())
            frame->restoreAndRaise();
    });

    // Each started layer sets its flag at once, so ExitInstance undoes only what was really
    // started when a later step returns false.
    ZvStartServices(ZvEngineServiceSteps());
    servicesStarted_ = true;
    toolkitStarted_ = Gui::ZvGuiInitialize();
    ZvDeckTrackReader::install();

    auto preferences = programPreferences();
    if (!preferences)
        return false;
    // Holding the left Control key at start deletes the program's registry key. The preferences
    // are then fetched again, so the steps below do not go on with the object obtained before the
    // deletion.
    if (Platform::isModifierKeyDown(Platform::ModifierKey::LeftControl)) {
        Platform::RegistryKey::currentUser().deleteKey(kProgramKey);
        preferences = programPreferences();
        if (!preferences)
            return false;
    }

    // The library counts as missing only when a MusicFolder string is stored and the library file
    // in it cannot be read. With no folder stored, start-up goes on without asking.
    bool libraryMissing = false;
    auto musicFolder = preferences->objectForKey(text(u"MusicFolder").get());
    if (musicFolder && musicFolder->isKindOfClass(&ZvString::classRecord)) {
        auto file = static_cast<ZvString*>(musicFolder.get())->stringByAppendingPathComponent(text(kLibraryFileName).get());
        libraryMissing = !ZvFileManager::defaultManager()->isReadableFileAtPath(file.get());
    }
    const bool shift = Platform::isModifierKeyDown(Platform::ModifierKey::Shift);
    // Shift brings up the choice even when the library is fine. Quitting the dialog ends start-up
    // here, before any window or engine exists; the other results are stored before the engine
    // makes its library.
    if (shift || libraryMissing) {
        ZvObjectPtr<ZvString> folder;
        const int32_t result = runChooseLibrary(&folder);
        if (result == ZvDialogChooseLibrary::quitId)
            return false;
        applyLibraryChoice(result, folder.get());
    }

    loadTheme();

    auto frame = std::make_unique<ZvFrameOMBREL>();
    if (!frame->createFrame())
        return false;
    // Ownership moves to the application in setMainWindow, so this plain pointer is what the rest
    // of start-up uses. The window stays hidden until the engine has started.
    ZvFrameOMBREL* made = frame.get();
    setMainWindow(std::move(frame));
    made->showWindow(Gui::ZvShowCommand::Hide);
    made->centerWindow();

    if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter()) {
        centre->addObserver(this, text(u"ZvOmbrelError").get(), nullptr);
        centre->addObserver(this, text(u"ZvVstOpenEditor").get(), nullptr);
        observing_ = true;
    }

    if (commandLineContains("/console"))
        openConsole();

    // Made before the engine, which is given a plain pointer to it; ExitInstance therefore
    // releases the engine first and the bridge after it.
    progressBridge_ = std::make_unique<ZvViewProgressDialogBridge>();

    // The hooks have to be in place before createShared, since the engine makes its library
    // controller through them.
    ZvEngine::setLibraryHooks({&createLibrary, &restoreLibrarySettings, &startLibraryScanner});
    if (!ZvEngine::createShared(made->windowId(), progressBridge_.get()))
        return false;
    ZvEngine* engine = ZvEngine::sharedEngine();
    // The delegate is set between creation and start, so it is already there when the engine
    // begins to run.
    if (ZvControllerLibrary* library = libraryController())
        library->setPlaylistDelegate(this);
    // A failed start leaves the shared engine in existence; ExitInstance stops and releases it.
    if (!engine->start())
        return false;

    made->showWindow(Gui::ZvShowCommand::ShowNormal);
    buildPluginMenu();
    made->showWindow(Gui::ZvShowCommand::Show);

    // The scan is asked for last, with the window visible and the engine running. The property
    // acts as a command here, so its value is null.
    if (ZvControllerLibrary* library = libraryController())
        library->setProperty(LibraryProperty_ScanForMusic, 0, 0, nullptr);
    return true;
}

int32_t ZvApplicationOMBREL::runChooseLibrary(ZvObjectPtr<ZvString>* folder)
{
    if (chooseLibraryHandler)
        return chooseLibraryHandler(folder);
    ZvDialogChooseLibrary dialog;
    const int32_t result = dialog.doModal(Gui::ZvMainFrameWindow());
    *folder = dialog.chosenFolder();
    return result;
}

// Stores the folder for a chosen one and null for the default one. Any other result, or a choice
// that came without a folder, leaves the preference as it is.
void ZvApplicationOMBREL::applyLibraryChoice(int32_t result, const ZvString* folder)
{
    auto preferences = programPreferences();
    if (!preferences)
        return;
    if (result == ZvDialogChooseLibrary::chooseFolderId && folder)
        preferences->setObjectForKey(folder, text(u"MusicFolder").get());
    else if (result == ZvDialogChooseLibrary::useDefaultFolderId)
        preferences->setObjectForKey(nullptr, text(u"MusicFolder").get());
}

// A missing or wrongly typed Theme entry is passed over silently and the current theme stays. The
// warning is kept for a file name that is stored but could not be loaded.
void ZvApplicationOMBREL::loadTheme()
{
    auto preferences = programPreferences();
    auto stored = preferences ? preferences->objectForKey(text(u"Theme").get()) : nullptr;
    if (!stored || !stored->isKindOfClass(&ZvDictionary::classRecord))
        return;
    // This is a plain pointer into the stored dictionary, which the local variable above keeps
    // alive until the function returns.
    ZvObject* fileName = static_cast<ZvDictionary*>(stored.get())->objectForKey(text(u"FileName").get());
    if (!fileName || !fileName->isKindOfClass(&ZvString::classRecord))
        return;
    Gui::ZvTheme* theme = Gui::ZvTheme::currentTheme();
    if (theme && theme->loadFromFile(static_cast<ZvString*>(fileName)))
        return;
    showMessage(false, u"Warning", text(u"Could not load user theme, using default instead").get(),
                Gui::ZvMessageBoxIcon::Warning);
}

void ZvApplicationOMBREL::openConsole()
{
    // Standard output is the console: unbuffered, so lines show as they are logged.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Logging is switched on whether or not a music folder is found; without one there is just no
    // log file. The console_ flag makes ExitInstance close the log and switch logging off.
    ZvConsoleLogEnabled.store(true);
    console_ = true;
    auto music = ZvFileManager::defaultManager()->musicDirectory();
    if (music)
        ZvConsoleLogOpen(ZvString::stringWithFormat(u"%S/Torvex.log", music.get()).get());
}

void ZvApplicationOMBREL::buildPluginMenu()
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    ZvInputServer* server = engine ? engine->inputServer() : nullptr;
    Gui::ZvFrameMenu* menu = frame() ? frame()->menu() : nullptr;
    if (!server || !menu)
        return;
    auto names = server->pluginNames();
    // Ids are handed out without gaps, and a plug-in without a menu title takes none. If the
    // second of three has no title, the first gets kFirstPluginCommandId and the third gets that
    // plus 1. Server and menu are given the same id, which is what ties the menu item to its
    // plug-in.
    int32_t commandId = Gui::kFirstPluginCommandId;
    for (uint32_t index = 0; index < names->count(); ++index) {
        auto* name = static_cast<ZvString*>(names->objectAtIndex(index));
        auto title = server->pluginMenuTitle(name);
        if (!title)
            continue;
        server->setPluginMenuCommandId(name, commandId);
        menu->appendItem(Gui::kMainMenuWindowPopup, title.get(), commandId);
        ++commandId;
    }
    if (names->count() > 0)
        menu->deleteItem(Gui::kMainMenuWindowPopup, 0);
}

// ---- Shut-down

bool ZvApplicationOMBREL::SaveAllModified()
{
    // The engine stops before the program closes. ExitInstance calls stop again on the same shared
    // engine, so stop has to accept a second call.
    if (ZvEngine* engine = ZvEngine::sharedEngine())
        engine->stop();
    return true;
}

// Takes down what InitInstance built, with users going before what they use. It also has to work
// after a start-up that broke off early, hence the flags and null tests around the steps.
int32_t ZvApplicationOMBREL::ExitInstance()
{
    // The timer's callback would create the progress window again, so it is stopped before that
    // window is destroyed.
    stopProgressTimer();
    playlistProgress_.destroyWindow();
    // The sheet talks to the engine's controllers: it goes first.
    preferences_.reset();
    if (observing_) {
        if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
            centre->removeObserver(this, nullptr, nullptr);
        observing_ = false;
    }
    if (console_) {
        ZvConsoleLogClose();
        ZvConsoleLogEnabled.store(false);
        console_ = false;
    }
    // The library holds a pointer to this object, so it is cleared while the library still exists,
    // ahead of releaseShared.
    if (ZvControllerLibrary* library = libraryController())
        library->setPlaylistDelegate(nullptr);
    // A start-up that failed after the engine was made leaves it set up but running.
    if (ZvEngine* engine = ZvEngine::sharedEngine())
        engine->stop();
    ZvEngine::releaseShared();
    progressBridge_.reset();
    // The engine was created with this window's id, so the window outlives it; it must still go
    // before the toolkit is terminated.
    if (mainWindow())
        mainWindow()->destroyWindow();
    if (toolkitStarted_) {
        Gui::ZvGuiTerminate();
        toolkitStarted_ = false;
    }
    if (servicesStarted_) {
        ZvDeckTrackReader::uninstall();
        ZvStopServices(ZvEngineServiceSteps());
        servicesStarted_ = false;
    }
    // Released last, so that a program started during shut-down still finds this one as the first
    // instance.
    instanceGuard_.reset();
    return Gui::ZvApplication::ExitInstance();
}

// ---- Commands

bool ZvApplicationOMBREL::OnCommand(int32_t commandId)
{
    // True means the command was dealt with, even if the user cancelled its dialog; false leaves
    // an unknown id to the caller.
    switch (commandId) {
    case kCommandAddFile:
        addFiles();
        return true;
    case kCommandAddFolder:
        addFolder();
        return true;
    case kCommandChangeDatabase: {
        ZvObjectPtr<ZvString> folder;
        // The folder is read only after the dialog has filled it in.
        const int32_t result = runChooseLibrary(&folder);
        applyLibraryChoice(result, folder.get());
        return true;
    }
    case kCommandCheckForUpdates:
        Gui::ZvShellOpen(text(kUpdatePage).get());
        return true;
    case kCommandHelp:
        Gui::ZvShellOpen(text(kSupportPage).get());
        return true;
    case kCommandAbout: {
        ZvAboutDlg about;
        about.doModal(Gui::ZvMainFrameWindow());
        return true;
    }
    case kCommandExit:
        exitApplication();
        return true;
    default:
        return false;
    }
}

void ZvApplicationOMBREL::addFiles()
{
    // A cancelled dialog shows up as null or an empty list, and neither reaches the library.
    auto paths = Gui::ZvRunOpenFilesDialog(kAddFileFilters, true);
    if (paths && paths->count() > 0)
        setLibraryPaths(paths.get());
}

void ZvApplicationOMBREL::addFolder()
{
    auto folder = Gui::ZvRunFolderDialog(text(u"Add To Library").get());
    if (!folder || folder->length() == 0)
        return;
    setLibraryPaths(ZvArray::arrayWithObject(folder.get()).get());
}

// Files and folders both end here. The paths are copied into a new array, so the library receives
// one that is separate from the caller's.
void ZvApplicationOMBREL::setLibraryPaths(ZvArray* paths)
{
    auto collected = ZvMutableArray::arrayWithCapacity(10);
    collected->addObjectsFromArray(paths);
    if (ZvController* library = libraryUnit())
        library->setProperty(LibraryProperty_AddToLibrary, 0, 0, collected.get());
}

// The sheet is made on first use and kept for later openings until ExitInstance frees it. Without
// a main window there is nowhere to show it, and the answer is false.
bool ZvApplicationOMBREL::openPreferences()
{
    ZvFrameOMBREL* main = frame();
    if (!main)
        return false;
    if (!preferences_)
        preferences_ = std::make_unique<ZvAppPreferences>();
    preferences_->open(main->clientArea());
    return preferences_->isOpen();
}

bool ZvApplicationOMBREL::openVstEditor(AudioUnit::ZvAudioUnit* plugin, const ZvString* description)
{
    // The description doubles as the window title, so asking again for an open editor raises that
    // window instead of making another. A null description skips this test.
    if (description && Gui::ZvActivateWindowWithTitle(description))
        return true;
    ZvFrameOMBREL* main = frame();
    return plugin && ZvDialogVstEdit::open(plugin, description, main ? main->clientArea() : nullptr) != nullptr;
}

// ---- Notifications

ZvObjectPtr<ZvString> ZvApplicationOMBREL::errorText(int32_t code)
{
    // Codes are searched in table order; one that is not listed gives an empty string, never null,
    // so callers can pass the result straight on.
    for (const ErrorString& entry : kErrorStrings) {
        if (entry.code == code)
            return text(entry.text);
    }
    return text(u"");
}

void ZvApplicationOMBREL::handleNotification(ZvNotification* notification)
{
    ZvDictionary* info = notification ? notification->userInfo() : nullptr;
    if (notification && named(notification, u"ZvVstOpenEditor")) {
        ZvObject* plugin = info ? info->objectForKey(text(u"ZvVstPlugin").get()) : nullptr;
        ZvObject* description = info ? info->objectForKey(text(u"ZvVstDescription").get()) : nullptr;
        // The user info is untyped, so each object is checked against its class before the cast; a
        // missing or wrong one becomes null, which openVstEditor handles.
        auto* unit = plugin && plugin->isKindOfClass(&AudioUnit::ZvAudioUnit::classRecord)
                         ? static_cast<AudioUnit::ZvAudioUnit*>(plugin)
                         : nullptr;
        auto* title = description && description->isKindOfClass(&ZvString::classRecord)
                          ? static_cast<ZvString*>(description)
                          : nullptr;
        openVstEditor(unit, title);
        return;
    }
    // Everything other than the editor request is treated as an error report. A missing or
    // non-numeric code stays 0, which has no entry in the table.
    int32_t code = 0;
    ZvObject* number = info ? info->objectForKey(text(u"ZvOmbrelErrorCode").get()) : nullptr;
    if (number && number->isKindOfClass(&ZvNumber::classRecord))
        code = static_cast<ZvNumber*>(number)->intValue();
    showMessage(true, u"Torvex", errorText(code).get(), Gui::ZvMessageBoxIcon::Error);
}

// ---- The playlist model's progress

void ZvApplicationOMBREL::armProgressTimer()
{
    // Stopping first keeps at most one timer alive. The callback stops it again before showing the
    // window, so it fires once per arming. It captures this object, so the timer must not outlive
    // it.
    stopProgressTimer();
    progressTimer_ = Gui::ZvThreadTimer::setTimer(kProgressDelayMilliseconds, [this](uint32_t) {
        stopProgressTimer();
        showPlaylistProgress();
    });
}

void ZvApplicationOMBREL::stopProgressTimer()
{
    if (progressTimer_)
        Gui::ZvThreadTimer::killTimer(progressTimer_);
    // Zero stands for no timer, which makes repeated calls harmless.
    progressTimer_ = 0;
}

void ZvApplicationOMBREL::showPlaylistProgress()
{
    if (auto* frame = mainWindow())
        frame->enableWindow(false);
    // The window is created only when the delay has run out, so short jobs never show it.
    // endProgress destroys it, and the next long job creates it anew.
    if (!playlistProgress_.isWindow())
        playlistProgress_.create(Gui::ZvMainFrameWindow());
    playlistProgress_.centerWindow();
    playlistProgress_.showWindow(true);
}

void ZvApplicationOMBREL::beginProgress(const ZvString* title)
{
    // Title and counts are set before the window need exist, and the counts start afresh for each
    // job.
    playlistProgress_.setTitle(title);
    playlistProgress_.resetCounts();
    // An import or a close must not start inside this one while its calls let messages through.
    if (auto* frame = mainWindow())
        frame->enableWindow(false);
    armProgressTimer();
}

bool ZvApplicationOMBREL::stepProgress(const ZvString* text) { return playlistProgress_.trackAdded(text); }

// The dialog takes the percentage first and the text second, the reverse of the order here. Its
// answer goes back to the library unchanged, as in the other step calls.
bool ZvApplicationOMBREL::stepProgressWithPercent(const ZvString* text, int32_t percentage)
{
    return playlistProgress_.setProgress(percentage, text);
}

bool ZvApplicationOMBREL::fileProcessed() { return playlistProgress_.fileProcessed(); }

void ZvApplicationOMBREL::endProgress()
{
    // Stopped first, or a job that ends within the delay would still get its progress window
    // afterwards, with the main window disabled again and nothing left to enable it.
    stopProgressTimer();
    if (auto* frame = mainWindow())
        frame->enableWindow(true);
    playlistProgress_.destroyWindow();
}

bool ZvApplicationOMBREL::beginRemoval()
{
    Gui::ZvMessageBoxRequest question;
    question.ownedByMainFrame = true;
    question.caption = text(u"Remove from libray");
    question.text = text(u"Are you sure you want to remove the selected songs\nfrom your library?\n\nThe actual song "
                         u"file will not be removed from your\nharddrive.");
    question.icon = Gui::ZvMessageBoxIcon::Question;
    question.buttons = Gui::ZvMessageBoxButtons::YesNo;
    // Any answer but Yes returns before the main window is disabled or the timer armed, so a
    // refused removal leaves nothing for endRemoval to undo.
    if (Gui::ZvShowMessageBox(question) != Gui::ZvMessageBoxResult::Yes)
        return false;
    playlistProgress_.setTitle(text(u"Removing Tracks").get());
    playlistProgress_.resetCounts();
    if (auto* frame = mainWindow())
        frame->enableWindow(false);
    armProgressTimer();
    return true;
}

// Both numbers are ignored: each step passes the same text and is counted by the dialog just like
// an added track.
bool ZvApplicationOMBREL::stepRemoval(int32_t, int32_t)
{
    return stepProgress(text(u"Removing tracks from library...").get());
}

void ZvApplicationOMBREL::endRemoval() { endProgress(); }
