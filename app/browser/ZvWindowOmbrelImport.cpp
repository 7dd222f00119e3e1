// The main window's M3U import: every chosen playlist file becomes a static list of the track
// files it names that exist, added to the library first. Main thread.
#include "app/browser/ZvWindowOmbrel.h"

#include "app/ZvController.h"
#include "app/ZvEngine.h"
#include "app/browser/ZvBrowserLists.h"
#include "app/browser/ZvM3uReader.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvFileManager.h"
#include "gui/ZvFileDialogs.h"
#include "gui/ZvMessageBox.h"

#include <QApplication>

#include <string>

using namespace Zelvora;

namespace {

constexpr Gui::ZvFileFilter kM3uFilters[] = {{u"M3U Files", u"*.m3u"}};

// Looks the library element up afresh on each call and gives null while there is no shared engine;
// both callers check for that.
ZvController* libraryController()
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(ZvEngine::kElementLibrary) : nullptr;
}

void showImportMessage(const char16_t* message)
{
    // The window that is active before the box opens is remembered, so that it can be activated
    // again once the box has closed.
    QWidget* owner = QApplication::activeWindow();
    Gui::ZvMessageBoxRequest request;
    request.ownedByMainFrame = true;
    request.caption = ZvString::stringWithWideChars(u"M3U Import");
    request.text = ZvString::stringWithWideChars(message);
    request.icon = Gui::ZvMessageBoxIcon::Information;
    request.buttons = Gui::ZvMessageBoxButtons::Ok;
    Gui::ZvShowMessageBox(request);
    if (owner)
        owner->activateWindow();
}

// The playlist's file name without its folder and extension.
ZvObjectPtr<ZvString> listNameOf(const ZvString* m3uPath)
{
    // The folder goes first, so a dot in a folder's name cuts nothing. "/music/Set.v2.m3u" gives
    // "Set.v2"; a leading dot is no extension, and ".m3u" stays whole.
    std::string name = ZvFileManager::fileSystemPath(m3uPath);
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    return ZvString::stringWithBytes(name.data(), uint32_t(name.size()), ZvEncodingUTF8);
}

// A null array holds no names, so newListName then keeps its first candidate. Entries that are not
// strings are skipped.
bool arrayContains(const ZvArray* names, const ZvString* name)
{
    for (uint32_t i = 0; names && i < names->count(); ++i) {
        const ZvObject* entry = names->objectAtIndex(i);
        if (entry && entry->isKindOfClass(&ZvString::classRecord)
            && static_cast<const ZvString*>(entry)->isEqualToString(name))
            return true;
    }
    return false;
}

} // namespace

ZvObjectPtr<ZvString> ZvWindowOmbrel::newListName(const ZvString* suggestion)
{
    if (browserLists_)
        return browserLists_->uniquePlaylistName(suggestion, false);
    // Without the tree the list goes to the top level, made unique with "(n)".
    std::u16string kept;
    // Slashes are dropped, so "A/B" becomes "AB". A null or empty suggestion, or one of slashes
    // alone, leaves nothing, and the caller gets null.
    for (uint32_t i = 0; suggestion && i < suggestion->length(); ++i)
        if (suggestion->characterAtIndex(i) != u'/')
            kept += suggestion->characterAtIndex(i);
    if (kept.empty())
        return {};
    auto name = ZvString::stringWithCharacters(kept.data(), uint32_t(kept.size()));
    ZvObjectPtr<ZvObject> names;
    if (ZvController* library = libraryController())
        library->getProperty(names, LibraryProperty_PlaylistNames, 0, 0);
    const ZvArray* existing =
        names && names->isKindOfClass(&ZvArray::classRecord) ? static_cast<const ZvArray*>(names.get()) : nullptr;
    ZvObjectPtr<ZvString> candidate = name;
    // The bare name is tried first, then "Set(1)", "Set(2)" and so on, each built from the bare
    // name so that suffixes do not pile up.
    for (int32_t n = 1; arrayContains(existing, candidate.get()); ++n)
        candidate = ZvString::stringWithFormat(u"%S(%d)", name.get(), n);
    return candidate;
}

void ZvWindowOmbrel::importM3uFiles()
{
    ZvObjectPtr<ZvArray> chosen =
        Gui::ZvRunOpenFilesDialog(ZvString::stringWithWideChars(u"Import M3U files").get(), kM3uFilters, true);
    if (!chosen || chosen->count() == 0)
        return;
    ZvController* library = libraryController();
    if (!library)
        return;
    bool goOn = true;
    for (uint32_t i = 0; i < chosen->count() && goOn; ++i) {
        ZvObject* entry = chosen->objectAtIndex(i);
        if (!entry || !entry->isKindOfClass(&ZvString::classRecord))
            continue;
        const auto* m3uPath = static_cast<const ZvString*>(entry);
        ZvObjectPtr<ZvArray> found = ZvM3uReader::trackPaths(m3uPath);
        // A playlist without any track to add is passed over and is no failure: the ones after it
        // are still imported.
        if (!found || found->count() == 0)
            continue;
        ZvObjectPtr<ZvString> name = newListName(listNameOf(m3uPath).get());
        if (!name)
            return;
        // The tracks go into the library before the list that names them. A false from either call
        // ends the loop: if the second of three playlists fails, the first one's list stays and
        // the third is not read.
        goOn = library->setProperty(LibraryProperty_AddToLibrary, 0, 1, found.get());
        if (goOn) {
            // The list's name is the first element and the paths follow, so two tracks make an
            // array of three.
            auto list = ZvMutableArray::arrayWithCapacity(found->count() + 1);
            list->addObject(name.get());
            list->addObjectsFromArray(found.get());
            goOn = library->setProperty(LibraryProperty_CreateStaticPlayListFromFilenames, 0, 0, list.get());
        }
    }
    if (!goOn) {
        showImportMessage(u"Import cancelled!");
        return;
    }
    // One scan is started for all the playlists together, after the last of them is stored.
    library->setProperty(LibraryProperty_StartBackgroundScan, 0, 0, nullptr);
    showImportMessage(u"Import completed.");
}
