/*
 * Shows a combo box of playlist names and keeps the name picked in it. The names must be set
 * before the dialog runs, because onInitDialog reads them once to fill the combo box. chosenName_
 * is filled there and follows each later selection, whichever button closes the dialog, so it
 * means a choice only after OK.
 */
#include "app/browser/ZvSelectPlaylistDlg.h"

#include <algorithm>
#include <iterator>
#include <vector>

using namespace Zelvora;
using Gui::ZvDialogItem;
using Gui::ZvDialogItemKind;

namespace {

constexpr ZvDialogItem selectPlaylistItems[] = {
    {ZvDialogItemKind::DefaultButton, Gui::ZvDialogIdOk, u"OK", 17, 39, 50, 14},
    {ZvDialogItemKind::Button, Gui::ZvDialogIdCancel, u"Cancel", 69, 39, 50, 14},
    {ZvDialogItemKind::ComboBox, ZvSelectPlaylistDlg::comboId, nullptr, 7, 15, 120, 30},
};
constexpr Gui::ZvDialogTemplate selectPlaylistTemplate{ZvSelectPlaylistDlg::resourceId, u"Select playlist", 134, 60,
                                                       selectPlaylistItems,
                                                       int32_t(std::size(selectPlaylistItems))};

} // namespace

ZvSelectPlaylistDlg::ZvSelectPlaylistDlg() : ZvDialog(selectPlaylistTemplate), chosenName_(ZvString::string()) {}

void ZvSelectPlaylistDlg::setPlaylistNames(const ZvArray* names)
{
    playlistNames_ = names ? ZvArray::arrayWithArray(names) : ZvObjectPtr<ZvArray>();
}

bool ZvSelectPlaylistDlg::onInitDialog()
{
    std::vector<ZvString*> sorted;
    for (uint32_t i = 0; playlistNames_ && i < playlistNames_->count(); ++i) {
        ZvObject* entry = playlistNames_->objectAtIndex(i);
        // static_cast checks nothing at run time, so the class test must come first.
        if (entry && entry->isKindOfClass(&ZvString::classRecord))
            sorted.push_back(static_cast<ZvString*>(entry));
    }
    // A sorted list shows its names alphabetically, case ignored, a name before the longer
    // names it begins; equal names keep their order. The receiver's compare reads only as far
    // as the receiver, so the longer name compares.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ZvString* a, const ZvString* b) {
        // With a "Rock" and b "Rock 2", b is longer and compares; its positive result puts "Rock"
        // first.
        return a->length() >= b->length() ? a->caseInsensitiveCompare(b) < 0 : b->caseInsensitiveCompare(a) > 0;
    });
    for (ZvString* name : sorted)
        addString(comboId, name);
    if (sorted.empty()) {
        enableItem(Gui::ZvDialogIdOk, false);
    } else {
        setCurrentSelection(comboId, 0);
        // Stored here so that OK has a name even if the user never touches the combo box.
        chosenName_ = entryText(comboId, 0);
    }
    centerWindow();
    return true;
}

void ZvSelectPlaylistDlg::onSelectionChange(int32_t id)
{
    if (id != comboId)
        return;
    const int32_t selected = currentSelection(comboId);
    // With no selection or no text the earlier name stays, so chosenName_ does not turn null here.
    if (selected >= 0)
        if (auto name = entryText(comboId, selected))
            chosenName_ = name;
}
