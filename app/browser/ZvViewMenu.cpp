/*
 * Maps View menu commands onto the deck area and the container below it, and keeps a dictionary of
 * Boolean preferences in step with them. A command passes the id check in runCommand and goes to
 * one of three toggles, which flip the live view first and save afterwards, because the save reads
 * its values back from the views. No visibility flag is kept here: a column counts as shown while
 * it has a superview, a row while it is not collapsed. The restore runs the other way and can only
 * hide or collapse parts, so what is already hidden stays hidden.
 */
#include "app/browser/ZvViewMenu.h"

#include "app/browser/ZvWindowOmbrel.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewRecordcase.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvView.h"
#include "gui/ZvWindow.h"

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Indexed by deck row: entry 0 belongs to row 0, the one that kPlayer1 toggles.
constexpr const char16_t* kRowKeys[ZvViewPlayers::kDeckCount] = {u"ShowPlayer1", u"ShowPlayer2", u"ShowPlayer3"};
// The columns in the order they are saved and restored, with their commands.
constexpr struct
{
    const char16_t* key;
    int32_t command;
} kColumns[] = {
    {u"PanelEffects", ZvViewMenu::kEffects},
    {u"PanelFilter", ZvViewMenu::kFilter},
    {u"PanelVst", ZvViewMenu::kPlugins},
    {u"PanelVu", ZvViewMenu::kVuMeter},
};

ZvObjectPtr<ZvPreferences> programPreferences()
{
    return ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
}

// A saved false; a missing key or a true leaves the part as it is.
bool isSavedFalse(const ZvDictionary* panels, const char16_t* key)
{
    // No entry, an entry that is no number and a number that is true all give false. The class
    // check has to come before the cast, since the dictionary can hold other kinds of object.
    ZvObject* value = panels->objectForKey(text(key).get());
    return value && value->isKindOfClass(&ZvNumber::classRecord) && !static_cast<ZvNumber*>(value)->boolValue();
}

} // namespace

ZvViewMenu::ZvViewMenu(ZvWindowOmbrel& window) noexcept : window_(window) {}

bool ZvViewMenu::isViewCommand(int32_t commandId) noexcept
{
    // Two separate ranges: 32798 to 32801 for the columns, 32843 to 32846 for the rows and the
    // mixer. An id between them, such as 32802, is refused. runCommand and updateCommand rely on
    // this check when they tell the groups apart with one comparison against kVuMeter.
    return (commandId >= kEffects && commandId <= kVuMeter) || (commandId >= kPlayer1 && commandId <= kMixer);
}

Gui::ZvView* ZvViewMenu::column(int32_t commandId) const
{
    ZvViewPlayers* players = window_.playersView();
    if (!players)
        return nullptr;
    switch (commandId) {
    case kEffects: return players->effectsColumn();
    case kPlugins: return players->pluginsColumn();
    case kFilter: return players->filterColumn();
    case kVuMeter: return players->vuColumn();
    default: return nullptr;
    }
}

bool ZvViewMenu::runCommand(int32_t commandId)
{
    if (!isViewCommand(commandId))
        return false;
    // The mixer is sorted out before the rows, so that what remains maps to a row by subtraction:
    // 32844 - 32843 gives row 1.
    if (commandId <= kVuMeter)
        toggleColumn(commandId);
    else if (commandId == kMixer)
        toggleMixer();
    else
        toggleRow(commandId - kPlayer1);
    // True even when the view was absent and the toggle did nothing: the result tells whose
    // command it was, not whether anything changed.
    return true;
}

void ZvViewMenu::updateCommand(int32_t commandId, Gui::ZvCommandState* state) const
{
    if (!state || !isViewCommand(commandId))
        return;
    ZvViewPlayers* players = window_.playersView();
    if (commandId == kMixer) {
        // The mixer depends on the container and not on the deck area, so it is settled before the
        // deck area is tested.
        ZvViewRecordcase* container = window_.recordcaseView();
        state->enabled = container != nullptr;
        state->checked = container && !container->isMixerHidden();
        return;
    }
    state->enabled = players != nullptr;
    if (!players) {
        state->checked = false;
        return;
    }
    if (commandId <= kVuMeter) {
        Gui::ZvView* shown = column(commandId);
        state->checked = shown && shown->superview() != nullptr;
    } else {
        state->checked = !players->isDeckPanelCollapsed(commandId - kPlayer1);
    }
}

void ZvViewMenu::toggleColumn(int32_t commandId)
{
    ZvViewPlayers* players = window_.playersView();
    Gui::ZvView* shown = column(commandId);
    if (!players || !shown)
        return;
    // A removed column must stay reachable through column(), because the next toggle adds that
    // same view back.
    if (shown->superview())
        shown->removeFromSuperview();
    else
        players->addSubview(shown);
    players->layoutPanels();
    savePanelPreferences();
}

void ZvViewMenu::toggleRow(int32_t row)
{
    ZvViewPlayers* players = window_.playersView();
    if (!players)
        return;
    players->setDeckPanelsCollapsed(row, !players->isDeckPanelCollapsed(row));
    // The frame is worked out after the collapse, because containerFrame reads the panels'
    // heights.
    if (ZvViewRecordcase* container = window_.recordcaseView()) {
        container->setFrame(containerFrame());
        container->setNeedsDisplay(true);
    }
    savePanelPreferences();
    window_.repaintBrowserLists();
}

void ZvViewMenu::toggleMixer()
{
    ZvViewRecordcase* container = window_.recordcaseView();
    if (!container)
        return;
    container->setMixerHidden(!container->isMixerHidden());
    savePanelPreferences();
    window_.saveBrowserListColumns();
}

Gui::ZvRect ZvViewMenu::containerFrame() const
{
    Gui::ZvView* content = window_.toolkitWindow() ? window_.toolkitWindow()->contentView() : nullptr;
    const Gui::ZvSize size = content ? content->frame().size() : Gui::ZvSize{};
    // Starts from the layout with all rows expanded. Each collapsed row then moves the top up and
    // adds the same amount to the height, so the bottom edge stays where it is. With two rows
    // collapsed the top is kDeckAreaHeight - 208 and the height has grown by 208.
    const float top = ZvWindowOmbrel::kDeckAreaHeight;
    Gui::ZvRect frame{0, top, size.width, size.height - top};
    ZvViewPlayers* players = window_.playersView();
    for (int32_t row = 0; players && row < ZvViewPlayers::kDeckCount; ++row) {
        // The VU column's panels keep their rows' heights, shown or not.
        Gui::ZvView* panel = ZvViewPlayers::panelAt(players->vuColumn(), row);
        if (panel && panel->frame().height < ZvViewPlayers::kPanelHeight) {
            frame.y -= kCollapsedRowGain;
            frame.height += kCollapsedRowGain;
        }
    }
    return frame;
}

void ZvViewMenu::savePanelPreferences() const
{
    ZvViewPlayers* players = window_.playersView();
    auto preferences = programPreferences();
    // Returning here keeps the choices saved earlier; going on without a deck area would overwrite
    // them with false for the columns.
    if (!players || !preferences)
        return;
    auto panels = ZvMutableDictionary::dictionaryWithCapacity(8);
    const auto put = [&](const char16_t* key, bool value) {
        panels->setObjectForKey(ZvNumber::numberWithBool(value).get(), text(key).get());
    };
    for (const auto& entry : kColumns) {
        Gui::ZvView* shown = column(entry.command);
        put(entry.key, shown && shown->superview() != nullptr);
    }
    for (int32_t row = 0; row < ZvViewPlayers::kDeckCount; ++row)
        put(kRowKeys[row], !players->isDeckPanelCollapsed(row));
    // Each save replaces the whole dictionary, so without a container ShowMixer is missing from
    // it, which the restore reads as "leave it alone".
    if (ZvViewRecordcase* container = window_.recordcaseView())
        put(u"ShowMixer", !container->isMixerHidden());
    preferences->setObjectForKey(panels.get(), text(u"PlayerPanels").get());
}

void ZvViewMenu::restorePanelPreferences()
{
    auto preferences = programPreferences();
    if (!preferences)
        return;
    ZvObjectPtr<ZvObject> saved = preferences->objectForKey(text(u"PlayerPanels").get());
    if (!saved || !saved->isKindOfClass(&ZvDictionary::classRecord))
        return;
    // A borrowed pointer: `saved` holds the dictionary for as long as it is read below.
    const auto* panels = static_cast<const ZvDictionary*>(saved.get());
    ZvViewPlayers* players = window_.playersView();
    // Rows come before the container, whose frame depends on which of them are collapsed.
    for (int32_t row = 0; players && row < ZvViewPlayers::kDeckCount; ++row)
        if (isSavedFalse(panels, kRowKeys[row]))
            players->setDeckPanelsCollapsed(row, true);
    if (ZvViewRecordcase* container = window_.recordcaseView()) {
        if (isSavedFalse(panels, u"ShowMixer"))
            container->setMixerHidden(true);
        container->setFrame(containerFrame());
        container->setNeedsDisplay(true);
    }
    // Works on the views directly: toggleColumn would save after each column and write a
    // half-restored state back.
    for (const auto& entry : kColumns) {
        Gui::ZvView* shown = column(entry.command);
        if (players && shown && shown->superview() && isSavedFalse(panels, entry.key)) {
            shown->removeFromSuperview();
            players->layoutPanels();
        }
    }
}
