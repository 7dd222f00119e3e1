/*
 * Hosts two pages inside one tab and passes their choices to the preferences controller.
 * ZvPageOutputs builds an inner page the first time its tab is shown, and each page asks for the
 * device lists when it starts. Names come in through the clear, add and select methods, which hold
 * a Filling guard so that they don't count as user choices. A choice by the user starts a one-shot
 * timer for that list, and onOneShot then reads the list's text and sends it on. Check boxes and
 * Edit buttons reach the controller without a timer.
 */
#include "app/preferences/ZvPageOutputs.h"

#include "app/preferences/ZvControllerPreferences.h"
#include "foundation/ZvString.h"

#include <QTabWidget>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using K = ZvDialogItemKind;

constexpr ZvDialogItem outputsItems[] = {
    {K::Custom, ZvPageOutputs::kInnerSheet, nullptr, 7, 7, 249, 238},
};
constexpr ZvDialogTemplate outputsTemplate{102, u"Outputs", 263, 252, outputsItems, int32_t(std::size(outputsItems))};

constexpr ZvDialogItem connectionItems[] = {
    {K::Static, 1180, u"Main:", 10, 11, 215, 8},       {K::ComboBox, 1008, nullptr, 10, 20, 215, 14},
    {K::Static, 1181, u"Booth:", 10, 41, 215, 8},      {K::ComboBox, 1009, nullptr, 10, 50, 215, 14},
    {K::Static, 1182, u"Aux 1:", 10, 71, 215, 8},      {K::ComboBox, 1010, nullptr, 10, 80, 215, 14},
    {K::Static, 1183, u"Aux 2:", 10, 101, 215, 8},     {K::ComboBox, 1011, nullptr, 10, 110, 215, 14},
    {K::Static, 1017, u"Headphones:", 10, 131, 215, 8}, {K::ComboBox, 1016, nullptr, 10, 140, 215, 14},
    {K::CheckBox, ZvPageConnections::kExternalMixer, u"Use External Mixer", 10, 170, 215, 10},
};
constexpr ZvDialogTemplate connectionsTemplate{201, u"Connections", 235, 214, connectionItems,
                                               int32_t(std::size(connectionItems))};

// One output row with its left and right effect slots, 2 * r and 2 * r + 1. Row 1 (Booth) gets
// lists 1194 and 1195, Edit buttons 1174 and 1175, Bypass boxes 1186 and 1187, and its label at y
// 61. ZvPageEffects finds controls by adding the slot to the first id, so these runs must stay
// unbroken. r is pasted without brackets and has to be a plain number.
#define ROW(r, label)                                                                                        \
    {K::Static, 1012 + r, label, 10, 11 + 50 * r, 213, 8},                                                    \
        {K::ComboBox, 1192 + 2 * r, nullptr, 10, 20 + 50 * r, 95, 14},                                         \
        {K::ComboBox, 1193 + 2 * r, nullptr, 128, 20 + 50 * r, 95, 14},                                        \
        {K::Button, 1172 + 2 * r, u"Edit", 10, 38 + 50 * r, 30, 14},                                           \
        {K::Button, 1173 + 2 * r, u"Edit", 128, 38 + 50 * r, 30, 14},                                          \
        {K::CheckBox, 1184 + 2 * r, u"Bypass", 45, 38 + 50 * r, 60, 14},                                       \
        {K::CheckBox, 1185 + 2 * r, u"Bypass", 163, 38 + 50 * r, 60, 14}
constexpr ZvDialogItem effectItems[] = {ROW(0, u"Main:"), ROW(1, u"Booth:"), ROW(2, u"Aux 1:"), ROW(3, u"Aux 2:")};
#undef ROW
constexpr ZvDialogTemplate effectsTemplate{200, u"VST Effects", 233, 214, effectItems,
                                           int32_t(std::size(effectItems))};

// Both tables are indexed by bus. The effects page uses the first four entries, and the fifth
// external label goes to a control that is hidden in that mode.
constexpr const char16_t* mixerLabels[5] = {u"Main:", u"Booth:", u"Aux 1:", u"Aux 2:", u"Headphones:"};
constexpr const char16_t* externalLabels[5] = {u"Player 1:", u"Player 2:", u"Player 3:", u"Library:", u"ReWire:"};

} // namespace

// ---- Connections

ZvPageConnections::ZvPageConnections(ZvAppPreferences* sheet) : ZvPreferencePage(connectionsTemplate, sheet) {}

bool ZvPageConnections::onInitDialog()
{
    reloadDeviceLists();
    return true;
}

void ZvPageConnections::clearConnectionNames()
{
    Filling filling(*this);
    for (int32_t list : kBusLists)
        resetContent(list);
}

void ZvPageConnections::addConnectionName(const ZvString* name)
{
    Filling filling(*this);
    for (int32_t list : kBusLists)
        addString(list, name);
}

void ZvPageConnections::selectConnection(const ZvString* name, int32_t bus)
{
    if (bus < 0 || bus >= 5 || !name)
        return;
    Filling filling(*this);
    selectString(kBusLists[bus], name);
}

void ZvPageConnections::setExternalMixer(bool on)
{
    checkItem(kExternalMixer, on);
    // External mode shows four of the five rows: bus 4 is hidden, and the others are renamed to
    // the three players and the library.
    showItem(kBusLists[4], !on);
    showItem(kBusLabels[4], !on);
    for (int32_t bus = 0; bus < 5; ++bus)
        setItemText(kBusLabels[bus], on ? externalLabels[bus] : mixerLabels[bus]);
}

void ZvPageConnections::onCommand(int32_t id)
{
    if (id == kExternalMixer && controller())
        controller()->setUseExternalMixer(isItemChecked(kExternalMixer));
}

void ZvPageConnections::onSelectionChange(int32_t id)
{
    if (filling())
        return;
    // Timers are numbered by bus because the list ids have a gap: headphones list 1016 is bus 4
    // and starts timer 1005. With a timer for each bus, changes to two lists both go through.
    for (int32_t bus = 0; bus < 5; ++bus)
        if (id == kBusLists[bus])
            startOneShot(kFirstTimer + bus);
}

void ZvPageConnections::onOneShot(int32_t timerId)
{
    const int32_t bus = timerId - kFirstTimer;
    // The text is read when the timer fires, so after several quick changes only the last choice
    // is assigned.
    if (bus >= 0 && bus < 5 && controller())
        controller()->selectBusAssignment(itemText(kBusLists[bus]).get(), uint32_t(bus));
}

// ---- Effects

ZvPageEffects::ZvPageEffects(ZvAppPreferences* sheet) : ZvPreferencePage(effectsTemplate, sheet) {}

bool ZvPageEffects::onInitDialog()
{
    // Built after the reloads of the Outputs and Connections pages, so it asks for its own, as
    // they do; the labels follow the mode last reported.
    setExternalMixer(externalMixer_);
    reloadDeviceLists();
    return true;
}

void ZvPageEffects::clearPluginNames()
{
    Filling filling(*this);
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        resetContent(kFirstList + slot);
}

void ZvPageEffects::addPluginName(const ZvString* name)
{
    Filling filling(*this);
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        addSorted(kFirstList + slot, name);
}

void ZvPageEffects::selectPlugin(const ZvString* name, int32_t slot)
{
    if (slot < 0 || slot >= kSlotCount || !name)
        return;
    Filling filling(*this);
    selectString(kFirstList + slot, name);
}

void ZvPageEffects::setPluginBypass(bool on, int32_t slot)
{
    if (slot >= 0 && slot < kSlotCount)
        checkItem(kFirstBypass + slot, on);
}

void ZvPageEffects::setExternalMixer(bool on)
{
    // Kept because the mode can be reported before this page is built.
    externalMixer_ = on;
    for (int32_t row = 0; row < 4; ++row)
        setItemText(kFirstLabel + row, on ? externalLabels[row] : mixerLabels[row]);
}

void ZvPageEffects::onCommand(int32_t id)
{
    if (!controller())
        return;
    // Each run holds eight ids, so the offset is the slot: Bypass box 1187 is slot 3, the right
    // side of Booth.
    if (id >= kFirstEdit && id < kFirstEdit + kSlotCount)
        controller()->openOutputPluginEditor(uint32_t(id - kFirstEdit));
    else if (id >= kFirstBypass && id < kFirstBypass + kSlotCount)
        controller()->setOutputPluginBypass(uint32_t(id - kFirstBypass), isItemChecked(id));
}

void ZvPageEffects::onSelectionChange(int32_t id)
{
    if (!filling() && id >= kFirstList && id < kFirstList + kSlotCount)
        startOneShot(kFirstTimer + (id - kFirstList));
}

void ZvPageEffects::onOneShot(int32_t timerId)
{
    const int32_t slot = timerId - kFirstTimer;
    if (slot >= 0 && slot < kSlotCount && controller())
        controller()->selectOutputPlugin(itemText(kFirstList + slot).get(), uint32_t(slot));
}

// ---- Outputs

ZvPageOutputs::ZvPageOutputs(ZvAppPreferences* sheet)
    : ZvPreferencePage(outputsTemplate, sheet), connections_(sheet), effects_(sheet)
{
}

QWidget* ZvPageOutputs::createCustomItem(int32_t id, QWidget* parent)
{
    if (id != kInnerSheet)
        return ZvPreferencePage::createCustomItem(id, parent);
    auto* tabs = new QTabWidget(parent);
    tabs->addTab(new QWidget, QString::fromUtf16(connectionsTemplate.caption));
    tabs->addTab(new QWidget, QString::fromUtf16(effectsTemplate.caption));
    // The tabs hold empty widgets that later become the parents of the pages. Adding the first tab
    // makes Qt emit currentChanged, so connecting afterwards keeps showInnerPage from running
    // while the sheet is still being made.
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [this](int index) { showInnerPage(index); });
    return tabs;
}

void ZvPageOutputs::showInnerPage(int32_t index)
{
    auto* tabs = qobject_cast<QTabWidget*>(itemWidget(kInnerSheet));
    if (!tabs || index < 0 || index > 1)
        return;
    ZvPreferencePage& page = index == 0 ? static_cast<ZvPreferencePage&>(connections_) : effects_;
    // Builds the page only once. The controller is set first so that the page has it when it asks
    // for the lists.
    if (!page.isWindow()) {
        page.setController(controller());
        page.createIn(tabs->widget(index));
    }
    // Switching emits currentChanged and re-enters this method. A call with 1 from tab 0 builds
    // the effects page and switches; the nested call finds the page built and the index equal, and
    // ends.
    if (tabs->currentIndex() != index)
        tabs->setCurrentIndex(index);
}

bool ZvPageOutputs::onInitDialog()
{
    // Tab 0 is already current and sends no signal, so this call has to build its page. The
    // effects page waits until its tab is opened.
    showInnerPage(0);
    reloadDeviceLists();
    return true;
}
