/*
 * Answers the main window by passing each call to the library browser or, for the search text and
 * the side list's focus, to the panel, which is fetched anew through panel_ each time, so one that
 * comes or goes is noticed. The part with logic of its own is the column saving: saveListColumns
 * reads both lists through storedColumns, writes them to the preferences and then runs the
 * rectangle callback.
 */
#include "app/browser/ZvBrowserListsBridge.h"

#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvTrackListModel.h"
#include "app/panels/ZvViewLibrary.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "library/ZvPlaylist.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvString> fromQString(const QString& value)
{
    // The characters are passed with their count, so nothing depends on a terminator; utf16()
    // points into value, which lives until the call is over.
    return ZvString::stringWithCharacters(reinterpret_cast<const char16_t*>(value.utf16()), uint32_t(value.size()));
}

} // namespace

// Keeps a reference to the browser, which must outlive the bridge. Either callback may be empty,
// as both are tested before use.
ZvBrowserListsBridge::ZvBrowserListsBridge(ZvLibraryBrowser& browser, std::function<ZvViewLibrary*()> panel,
                                           std::function<void()> saveRectangles)
    : browser_(browser), panel_(std::move(panel)), saveRectangles_(std::move(saveRectangles))
{
}

QLineEdit* ZvBrowserListsBridge::searchBox() { return browser_.searchField(); }
QWidget* ZvBrowserListsBridge::trackList() { return browser_.trackList(); }
QWidget* ZvBrowserListsBridge::waitList() { return browser_.waitList(); }
QWidget* ZvBrowserListsBridge::playlistTree() { return browser_.playlistTree(); }
bool ZvBrowserListsBridge::hasLibraryPanel() { return panel_ && panel_(); }
bool ZvBrowserListsBridge::isWaitListShown() { return browser_.isWaitAreaShown(); }
bool ZvBrowserListsBridge::isSmartWaitListShown() { return browser_.isSmartWaitListShown(); }

bool ZvBrowserListsBridge::isWaitListFocused()
{
    ZvViewLibrary* panel = panel_ ? panel_() : nullptr;
    return panel && panel->isSideListFocused();
}

void ZvBrowserListsBridge::addSelectionToWaitList() { browser_.addSelectionToWaitList(); }
void ZvBrowserListsBridge::removeSelectionFromWaitList() { browser_.removeSelectionFromWaitList(); }
void ZvBrowserListsBridge::deleteSelectedTracks() { browser_.deleteSelectedTracks(); }

ZvObjectPtr<ZvString> ZvBrowserListsBridge::searchText()
{
    ZvViewLibrary* panel = panel_ ? panel_() : nullptr;
    return panel ? panel->searchText() : nullptr;
}

void ZvBrowserListsBridge::setSearchText(const ZvString* value)
{
    if (ZvViewLibrary* panel = panel_ ? panel_() : nullptr)
        panel->setSearchText(value);
}

void ZvBrowserListsBridge::repaintLists() { browser_.repaintLists(); }

ZvObjectPtr<ZvString> ZvBrowserListsBridge::uniquePlaylistName(const ZvString* suggestion, bool keepParent)
{
    return browser_.uniquePlaylistName(suggestion, keepParent);
}

ZvObjectPtr<ZvDictionary> ZvBrowserListsBridge::storedColumns(bool waitList)
{
    auto stored = ZvMutableDictionary::dictionaryWithCapacity(32);
    QTableView* view = waitList ? browser_.waitList() : browser_.trackList();
    ZvTrackListModel* model = waitList ? browser_.waitModel() : browser_.trackModel();
    // Without the list or its model the answer is an empty dictionary, not null, so
    // saveListColumns uses it unchecked.
    if (!view || !model)
        return stored;
    const QStringList& names = model->columns();
    const int32_t count = int32_t(names.size());
    QHeaderView* header = view->horizontalHeader();
    auto put = [&](int32_t number, const QString& name, int32_t width) {
        stored->setObjectForKey(fromQString(name).get(), ZvString::stringWithFormat(u"FieldName %d", number).get());
        stored->setObjectForKey(ZvNumber::numberWithInt(width).get(),
                                ZvString::stringWithFormat(u"FieldWidth %d", number).get());
    };
    // The key column is stored last, with no width; without one nothing is overwritten.
    int32_t keyColumn = -1;
    int32_t skip = 0;
    for (int32_t position = 0; position < count; ++position) {
        // The header is asked in display order. An answer of -1, or a column beyond the names,
        // would index outside the list and is passed over.
        const int32_t column = header->logicalIndex(position);
        if (column < 0 || column >= count)
            continue;
        if (names.at(column) == QStringLiteral("Key")) {
            keyColumn = column;
            skip = 1;
            continue;
        }
        // With Title, Key and Artist on screen, Title gets number 0, Key is passed over and Artist
        // gets 2 - 1 = 1, so the numbers have no gap and Key takes 2 below. A hidden column keeps
        // its place and is stored with width 0.
        put(position - skip, names.at(column), header->isSectionHidden(column) ? 0 : header->sectionSize(column));
    }
    if (keyColumn >= 0)
        put(count - 1, names.at(keyColumn), 0);
    return stored;
}

void ZvBrowserListsBridge::saveListColumns()
{
    ZvObjectPtr<ZvPreferences> preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    if (preferences && browser_.trackList()) {
        ZvObjectPtr<ZvDictionary> columns = storedColumns(false);
        auto library = ZvMutableDictionary::dictionaryWithCapacity(columns->count() + 2);
        // Copied into a new dictionary because storedColumns hands out a read-only type, and the
        // two switches have to be added.
        library->addEntriesFromDictionary(columns.get());
        library->setObjectForKey(ZvNumber::numberWithBool(browser_.isWaitAreaShown()).get(), text(u"ZvShowWaitlist").get());
        library->setObjectForKey(ZvNumber::numberWithBool(browser_.isSmartWaitListShown()).get(),
                                 text(u"ZvShowSmartWaitlist").get());
        preferences->setObjectForKey(library.get(), text(u"LibraryColumns").get());
    }
    // The smart wait list's single column is never kept as the wait list's columns.
    Recordcase::ZvPlaylist* playlist = browser_.playlistModel();
    ZvObjectPtr<ZvString> smartSource = playlist ? playlist->browseColumn() : nullptr;
    // While a browse column is set, the WaitlistColumns entry stays as it was last stored.
    const bool smartWaitList = smartSource && smartSource->length() > 0;
    if (preferences && browser_.waitList() && !smartWaitList)
        preferences->setObjectForKey(storedColumns(true).get(), text(u"WaitlistColumns").get());
    // Runs even without preferences or lists, so the rectangles do not depend on the columns
    // having been saved.
    if (saveRectangles_)
        saveRectangles_();
}
