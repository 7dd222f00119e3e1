/*
 * Fills the page from the library's properties and writes changes back by two routes. The file
 * name type, the check box and the two spin controls go to the library as soon as they change. The
 * search field list is edited only on screen: each edit is copied to fields_ and turns on the
 * Rebuild button, and a confirmed rebuild sends that copy. A Filling guard marks changes made by
 * the page itself so that the handlers ignore them. onInitDialog has to run before any command,
 * because it creates fields_.
 */
#include "app/preferences/ZvPageLibrary.h"

#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvObjectCast.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvQtString.h"

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using K = ZvDialogItemKind;
constexpr ZvDialogItem items[] = {
    {K::Static, -1, u"Filname type", 37, 7, 187, 8},
    {K::ComboBox, ZvPageLibrary::kFileNameType, nullptr, 37, 16, 187, 14},
    {K::Static, -1, u"Database field to add", 37, 34, 187, 8},
    {K::ComboBox, ZvPageLibrary::kFieldToAdd, nullptr, 37, 44, 187, 14},
    {K::Static, -1, u"Fields included in fulltext search:", 37, 63, 182, 8},
    {K::ListBox, ZvPageLibrary::kSearchFields, nullptr, 37, 72, 188, 61},
    {K::Button, ZvPageLibrary::kAdd, u"Add", 38, 135, 60, 14},
    {K::Button, ZvPageLibrary::kDelete, u"Delete", 103, 135, 60, 14},
    {K::Button, ZvPageLibrary::kRebuild, u"Rebuild index", 165, 135, 60, 14},
    {K::Static, -1,
     u"When seaching tracks using the search box, the above list of fields is what is searched, the more fields "
     u"you add the larger the database becomes.",
     39, 152, 186, 26},
    {K::Static, -1, u"Rebuild index is only needed when you do changes to this list.", 39, 178, 186, 17},
    {K::CheckBox, ZvPageLibrary::kAutoSelectAllTracks,
     u"Auto select the \"All tracks\" group when a search is executed.", 37, 206, 211, 10},
    {K::Static, -1, u"Fontsize", 38, 223, 29, 10},
    {K::UpDown, ZvPageLibrary::kFontSize, nullptr, 146, 221, 42, 14},
    {K::Static, -1, u"Played track fadetime in minutes", 37, 240, 110, 10},
    {K::UpDown, ZvPageLibrary::kFadeTime, nullptr, 146, 238, 42, 14},
};
constexpr ZvDialogTemplate pageTemplate{210, u"Library", 263, 265, items, int32_t(std::size(items))};

constexpr uint32_t kFieldCapacity = 20;
constexpr int32_t kFontSizeMinimum = 10;
constexpr int32_t kFontSizeMaximum = 20;
constexpr int32_t kFadeTimeMinimum = 10;
constexpr int32_t kFadeTimeMaximum = 999;

} // namespace

ZvPageLibrary::ZvPageLibrary(ZvAppPreferences* sheet) : ZvPreferencePage(pageTemplate, sheet) {}

bool ZvPageLibrary::onInitDialog()
{
    // The order matters: showSizes needs the ranges set in fillControls, and it must run after the
    // Filling guard there has ended.
    fillControls();
    showSizes();
    return true;
}

void ZvPageLibrary::fillControls()
{
    // Covers the whole method. Selecting the parse type and setting the ranges could otherwise
    // reach onSelectionChange and onScroll, which would store values the user never chose.
    Filling filling(*this);
    fields_ = ZvMutableArray::arrayWithCapacity(kFieldCapacity);
    auto names = objectAs<ZvArray>(libraryProperty(LibraryProperty_TrackTableFieldNames));
    auto types = objectAs<ZvArray>(libraryProperty(LibraryProperty_TrackTableFieldTypes));
    if (names) {
        auto key = ZvString::stringWithWideChars(u"Key");
        for (uint32_t i = 0; i < names->count(); ++i) {
            auto name = objectAs<ZvString>(names->objectAtIndex(i));
            // The two arrays run in parallel. A name with no matching type entry gets kind 0 and
            // is left out, so a types array shorter than the names does no harm.
            auto type = types && i < types->count() ? objectAs<ZvNumber>(types->objectAtIndex(i)) : nullptr;
            const int32_t kind = type ? type->intValue() : 0;
            // Integer, real and text columns; never the key.
            if (name && kind >= 1 && kind <= 3 && !name->isEqualToString(key.get()))
                addSorted(kFieldToAdd, name.get());
        }
        if (entryCount(kFieldToAdd) > 0)
            setCurrentSelection(kFieldToAdd, 0);
    }
    // The position in this sorted list is the number stored in the library: "Artist - Title" sorts
    // to 0 and "Title - Artist" to 1. Adding or rewording an entry so that the order shifts would
    // change what saved numbers select.
    addSorted(kFileNameType, ZvString::stringWithWideChars(u"Artist - Title").get());
    addSorted(kFileNameType, ZvString::stringWithWideChars(u"Title - Artist").get());
    auto parseType = libraryNumber(LibraryProperty_ParseFileNameType);
    setCurrentSelection(kFileNameType, parseType ? parseType->intValue() : 0);
    if (auto searched = objectAs<ZvArray>(libraryProperty(LibraryProperty_TextSearchFieldNames))) {
        for (uint32_t i = 0; i < searched->count(); ++i)
            if (auto name = objectAs<ZvString>(searched->objectAtIndex(i)))
                addString(kSearchFields, name.get());
        if (entryCount(kSearchFields) > 0)
            setCurrentSelection(kSearchFields, 0);
    }
    auto autoSelect = libraryNumber(LibraryProperty_AutoSelectAllTracksOnSearch);
    checkItem(kAutoSelectAllTracks, autoSelect && autoSelect->boolValue());
    // The list on screen still matches the library's. Keeping the button off until
    // refillWorkingFields runs also means that the still empty fields_ can't be sent.
    enableItem(kRebuild, false);
    makeSpinReadOnly(kFontSize);
    makeSpinReadOnly(kFadeTime);
    setRange(kFontSize, kFontSizeMinimum, kFontSizeMaximum);
    setRange(kFadeTime, kFadeTimeMinimum, kFadeTimeMaximum);
}

void ZvPageLibrary::showSizes()
{
    // Written after the filling, so the spin handlers store them back, as the buddies' do.
    auto fontSize = libraryNumber(LibraryProperty_FontSize);
    auto fadeTime = libraryNumber(LibraryProperty_PlayedTrackFadeTime);
    // A missing property is skipped, so its control stays where setRange left it and nothing is
    // written back.
    if (fontSize)
        setPosition(kFontSize, fontSize->intValue());
    if (fadeTime)
        setPosition(kFadeTime, fadeTime->intValue());
}

// Copies the lines on screen into fields_ after an add or a delete, with the same names in the
// same order, then offers the rebuild. The library is told nothing here.
void ZvPageLibrary::refillWorkingFields()
{
    fields_->removeAllObjects();
    for (int32_t i = 0; i < entryCount(kSearchFields); ++i)
        fields_->addObject(entryText(kSearchFields, i).get());
    enableItem(kRebuild, true);
}

void ZvPageLibrary::onCommand(int32_t id)
{
    switch (id) {
    case kAdd: {
        auto field = itemText(kFieldToAdd);
        if (!field || field->length() == 0)
            return;
        // A line that already begins with the field covers it.
        for (int32_t i = 0; i < entryCount(kSearchFields); ++i) {
            auto line = entryText(kSearchFields, i);
            // Case is ignored, and a match leaves both the list and the Rebuild button as they
            // were. With "Artist" in the list, choosing "artist" adds nothing.
            if (toQString(line.get()).startsWith(toQString(field.get()), Qt::CaseInsensitive))
                return;
        }
        addString(kSearchFields, field.get());
        refillWorkingFields();
        break;
    }
    case kDelete: {
        const int32_t selected = currentSelection(kSearchFields);
        // The last remaining line can't be deleted, so a delete never leaves the rebuild without a
        // field.
        if (selected < 0 || entryCount(kSearchFields) < 2)
            return;
        removeEntry(kSearchFields, selected);
        refillWorkingFields();
        break;
    }
    case kRebuild:
        // Declining leaves fields_ and the enabled button as they are, so the user can still
        // rebuild later.
        if (!askYesNo(u"Confirmation",
                      u"This will rebuild the freetext search information, it can take some time, continue ?"))
            return;
        if (ZvControllerLibrary* controller = library()) {
            // The names go first because the rebuild request that follows carries no list of its
            // own.
            controller->setProperty(LibraryProperty_TextSearchFieldNames, 0, 0, fields_.get());
            controller->setProperty(LibraryProperty_RebuildFreeTextSearchTable, 0, 0, nullptr);
        }
        enableItem(kRebuild, false);
        break;
    case kAutoSelectAllTracks:
        setLibraryNumber(LibraryProperty_AutoSelectAllTracksOnSearch, isItemChecked(id) ? 1 : 0);
        saveLibrarySettings();
        break;
    default:
        break;
    }
}

void ZvPageLibrary::onSelectionChange(int32_t id)
{
    if (filling() || id != kFileNameType || currentSelection(id) < 0)
        return;
    // Kept until the library next saves its settings.
    setLibraryNumber(LibraryProperty_ParseFileNameType, currentSelection(id));
}

void ZvPageLibrary::onScroll(int32_t id)
{
    if (filling() || (id != kFontSize && id != kFadeTime))
        return;
    // showSizes also comes through here, so opening the page can save the library settings without
    // any change by the user.
    setLibraryNumber(id == kFontSize ? LibraryProperty_FontSize : LibraryProperty_PlayedTrackFadeTime, position(id));
    saveLibrarySettings();
}
