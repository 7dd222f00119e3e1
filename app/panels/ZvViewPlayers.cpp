/*
 * Builds the deck area, connects its panels to the engine's controllers and keeps the layout
 * consistent. Initialisation makes the columns from the right edge leftwards, binds each panel
 * before adding it to its column, and gives the split view the remaining width. Later changes go
 * through layoutPanels, which reads the state back from the views: the VU panels' heights tell
 * which rows are collapsed, and a column's superview tells whether it is shown. The split view
 * calls back here for divider limits and widths. The destructor takes the views back from the
 * controllers held since initialisation.
 */
#include "app/panels/ZvViewPlayers.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvEngine.h"
#include "app/ZvPlayerParameters.h"
#include "app/panels/ZvViewEffects.h"
#include "app/panels/ZvViewFilter.h"
#include "app/panels/ZvViewMaster.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlugins.h"
#include "app/panels/ZvViewVuMeter.h"
#include "app/panels/ZvViewWave.h"
#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvPanel.h"

#include <algorithm>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

ZvController* engineController(uint32_t element)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(element) : nullptr;
}

// A null value or an object of another type reads as 0, so callers can pass on the result of a
// failed property query unchecked.
float numberOf(ZvObject* value)
{
    auto* number = dynamic_cast<ZvNumber*>(value);
    return number ? number->floatValue() : 0.0f;
}

} // namespace

ZvViewPlayers* ZvViewPlayers::alloc() { return new ZvViewPlayers; }

ZvObjectPtr<ZvViewPlayers> ZvViewPlayers::viewPlayersWithFrame(ZvViewPlayerDelegate* delegate, const ZvRect& frame)
{
    // The pointer owns the area before initialisation starts. If that fails halfway, returning
    // empty releases the area, and its destructor withdraws the views already handed out.
    auto area = ZvObjectPtr<ZvViewPlayers>::adopt(alloc());
    if (!area->initWithDelegate(delegate, frame))
        return {};
    return area;
}

ZvObjectPtr<ZvView> ZvViewPlayers::makeColumn(const ZvRect& frame, uint32_t mask)
{
    ZvObjectPtr<ZvView> column = ZvView::viewWithFrame(frame);
    if (column)
        column->setAutoresizingMask(mask);
    return column;
}

// Panels sit at y 0, 127 and 254, and their order as subviews is the row number that panelAt later
// relies on. Without a column no panel is made and nothing is bound. The local pointer ends with
// each pass, so from then on the column keeps the panel alive.
template <class Make, class Bind>
void ZvViewPlayers::fillColumn(ZvView* column, float width, Make make, Bind bind)
{
    if (!column)
        return;
    for (int32_t i = 0; i < kDeckCount; ++i) {
        auto panel = make(i, ZvRect{0, kRowPitch * float(i), width, kPanelHeight});
        // A panel that cannot be made leaves its controller without a view.
        if (!panel)
            continue;
        bind(panel.get(), i);
        column->addSubview(panel.get());
    }
}

ZvViewPlayers* ZvViewPlayers::initWithDelegate(ZvViewPlayerDelegate* delegate, const ZvRect& frame)
{
    if (!ZvView::initWithFrame(frame))
        return nullptr;
    delegate_ = delegate;
    setAutoresizingMask(2);
    const float W = frame.width;
    const float H = frame.height;

    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({kMargin, kMargin, W - 10, kMasterHeight});
    if (master) {
        master_ = master.get();
        masterBound_ = ZvObjectPtr<ZvController>(engineController(ZvEngine::kElementMaster));
        if (masterBound_)
            masterBound_->setView(master.get());
        addSubview(master.get());
    }

    // The binding lambdas below look decks up in this array, so it must be filled before the first
    // column. An element without a player controller stays null, and its row is then made but not
    // bound.
    for (int32_t i = 0; i < kDeckCount; ++i)
        decksBound_[size_t(i)] = ZvObjectPtr<ZvControllerPlayer>(
            dynamic_cast<ZvControllerPlayer*>(engineController(uint32_t(i))));
    mixerBound_ = ZvObjectPtr<ZvControllerMixer>(
        dynamic_cast<ZvControllerMixer*>(engineController(ZvEngine::kElementMixer)));
    const auto deck = [this](int32_t i) { return decksBound_[size_t(i)].get(); };

    // Right-hand columns from the right edge leftwards: VU, filter, plug-ins, effects.
    float x = W - kVuWidth - kMargin;
    // With W = 1000 the columns start at x 955 (VU), 845 (filter), 746 (plug-ins) and 644
    // (effects). layoutPanels arrives at the same positions while all four are shown.
    vu_ = makeColumn({x, kColumnTop, kVuWidth, H}, 1);
    if (vu_)
        addSubview(vu_.get());
    fillColumn(vu_.get(), kVuWidth, [](int32_t, ZvRect rect) { return ZvViewVuMeter::viewVuMeterWithFrame(rect); },
               [this](ZvViewVuMeter* panel, int32_t i) {
                   if (mixerBound_)
                       mixerBound_->setVuMeterView(panel, uint32_t(i));
               });
    x -= kColumnGap + kFilterWidth;
    filter_ = makeColumn({x, kColumnTop, kFilterWidth, H}, 1);
    if (filter_)
        addSubview(filter_.get());
    fillColumn(filter_.get(), kFilterWidth,
               [](int32_t, ZvRect rect) { return ZvViewFilter::viewFilterWithFrame(rect); },
               [&](ZvViewFilter* panel, int32_t i) {
                   if (ZvControllerPlayer* player = deck(i)) {
                       player->setFilterView(panel);
                       panel->setController(player);
                       // If the deck supplies no rate, this stays empty and the panel is given a
                       // sample rate of 0.
                       ZvObjectPtr<ZvObject> rate;
                       player->getProperty(rate, AudioUnit::kZvAudioUnitPropertySampleRate, 0, 0);
                       panel->setSampleRate(uint32_t(numberOf(rate.get())));
                   }
               });
    x -= kColumnGap + kPluginsWidth;
    plugins_ = makeColumn({x, kColumnTop, kPluginsWidth, H}, 1);
    if (plugins_)
        addSubview(plugins_.get());
    fillColumn(plugins_.get(), kPluginsWidth,
               [](int32_t, ZvRect rect) { return ZvViewPlugins::viewPluginsWithFrame(rect); },
               [&](ZvViewPlugins* panel, int32_t i) { bindPlugins(panel, deck(i)); });
    x -= kColumnGap + kEffectsWidth;
    effects_ = makeColumn({x, kColumnTop, kEffectsWidth, H}, 1);
    if (effects_)
        addSubview(effects_.get());
    fillColumn(effects_.get(), kEffectsWidth,
               [](int32_t, ZvRect rect) { return ZvViewEffects::viewEffectsWithFrame(rect); },
               [&](ZvViewEffects* panel, int32_t i) {
                   if (ZvControllerPlayer* player = deck(i)) {
                       player->setEffectsView(panel);
                       panel->setController(player);
                   }
               });

    // The split view ends one gap before the effects column: with W = 1000 it is 644 - 5 - 2 = 637
    // wide, from x 5 to 642. Failure here ends initialisation, although the panels made above are
    // already bound.
    split_ = ZvSplitView::splitViewWithFrame({kMargin, kColumnTop, x - kMargin - kColumnGap, H});
    if (!split_)
        return nullptr;
    split_->setAutoresizingMask(2);
    split_->setVertical(true);
    split_->setDelegate(this);
    // The decks column must be added before the wave column, because resizeSubviewsWithOldSize
    // tells them apart by subview index. Both get mask 0, since that method sets their sizes.
    decks_ = makeColumn({0, 0, kInitialColumnWidth, H}, 0);
    if (decks_)
        split_->addSubview(decks_.get());
    fillColumn(decks_.get(), kInitialColumnWidth,
               [this](int32_t i, ZvRect rect) { return ZvViewPlayer::viewPlayerWithDeck(i, delegate_, rect); },
               [&](ZvViewPlayer* panel, int32_t i) {
                   // Unlike the other deck-bound panels, this one needs no setController call
                   // here, because the controller makes it from setView.
                   if (ZvControllerPlayer* player = deck(i))
                       player->setView(panel);
               });
    wave_ = makeColumn({0, 0, kInitialColumnWidth, H}, 0);
    if (wave_)
        split_->addSubview(wave_.get());
    fillColumn(wave_.get(), kInitialColumnWidth,
               [](int32_t, ZvRect rect) { return ZvViewWave::viewWaveWithFrame(rect); },
               [&](ZvViewWave* panel, int32_t i) {
                   ZvControllerPlayer* player = deck(i);
                   if (!player)
                       return;
                   player->setWaveView(panel);
                   panel->setController(player);
                   ZvObjectPtr<ZvObject> scale;
                   if (AudioUnit::ZvAudioUnitPlayer* unit = player->playerUnit())
                       unit->getProperty(scale, AudioUnit::ZvAudioUnitPlayer::PlayUnitProperty_WaveformResolution, 0,
                                         0);
                   // Without a stored resolution the panel keeps its own scale, whereas the filter
                   // panel above is given 0 for a missing rate.
                   if (scale)
                       panel->setFramesPerPoint(int32_t(numberOf(scale.get())));
               });
    addSubview(split_.get());
    split_->setAutosaveName(ZvString::stringWithWideChars(u"playersSplitter").get());
    return this;
}

void ZvViewPlayers::bindPlugins(ZvViewPlugins* panel, ZvControllerPlayer* deck)
{
    if (!deck)
        return;
    // The deck binds the panel and fills its menus with the installed effects.
    deck->setPluginsView(panel);
    ZvObjectPtr<ZvString> idKey = ZvString::stringWithWideChars(u"PluginID");
    for (int32_t slot = 0; slot < ZvViewPlugins::kSlotCount; ++slot) {
        ZvObjectPtr<ZvObject> record;
        deck->getProperty(record, PlayerProperty_VstPlugIn, 0, uint32_t(slot));
        auto* dictionary = dynamic_cast<ZvDictionary*>(record.get());
        // The menus must already be filled at this point for an ID to be selected. A slot without
        // a record, or with an ID that is not a string, passes null.
        panel->selectPlugin(slot, dictionary ? dynamic_cast<ZvString*>(dictionary->objectForKey(idKey.get())) : nullptr);
        float bypass = 0;
        float edit = 0;
        // The slot is added to the first slot's parameter number, so the bypass parameters must be
        // numbered consecutively, and likewise the edit ones. Both values start at 0, so a query
        // that writes nothing shows as off; only exactly 1 counts as on.
        deck->getParameter(PlayerParameter_VstByPass1 + uint32_t(slot), 0, 0, &bypass);
        deck->getParameter(PlayerParameter_VstEdit1 + uint32_t(slot), 0, 0, &edit);
        panel->setBypassState(slot, bypass == 1.0f);
        panel->setEditState(slot, edit == 1.0f);
    }
}

// Runs from the destructor body, while the panels still exist, because the controllers can outlive
// them. The held references are dropped last, so a second call would find nothing to withdraw.
void ZvViewPlayers::withdrawViews()
{
    for (int32_t i = 0; i < kDeckCount; ++i) {
        if (ZvControllerPlayer* deck = decksBound_[size_t(i)].get()) {
            deck->setWaveView(nullptr);
            deck->setEffectsView(nullptr);
            deck->setFilterView(nullptr);
            deck->setPluginsView(nullptr);
            deck->setView(nullptr);
        }
        if (mixerBound_)
            mixerBound_->setVuMeterView(nullptr, uint32_t(i));
    }
    if (masterBound_)
        masterBound_->setView(nullptr);
    decksBound_ = {};
    mixerBound_.reset();
    masterBound_.reset();
}

ZvViewPlayers::~ZvViewPlayers()
{
    withdrawViews();
    // The split view is reference counted and may outlive the area, so it must not keep a pointer
    // to it.
    if (split_)
        split_->setDelegate(nullptr);
}

ZvView* ZvViewPlayers::panelAt(ZvView* column, int32_t row)
{
    if (!column || row < 0 || uint32_t(row) >= column->subviewCount())
        return nullptr;
    return column->subviewAtIndex(uint32_t(row));
}

// The VU panel speaks for the whole row, even while its column is hidden, because the member still
// holds that column. Any height below 122 counts as collapsed.
bool ZvViewPlayers::isDeckPanelCollapsed(int32_t row) const
{
    ZvView* panel = panelAt(vu_.get(), row);
    return panel && panel->frame().height < kPanelHeight;
}

int32_t ZvViewPlayers::collapsedRows() const
{
    int32_t count = 0;
    for (int32_t row = 0; row < kDeckCount; ++row)
        count += isDeckPanelCollapsed(row) ? 1 : 0;
    return count;
}

void ZvViewPlayers::setDeckPanelsCollapsed(int32_t row, bool collapsed)
{
    if (row < 0 || row >= kDeckCount)
        return;
    // Hidden columns are resized too, so they already match the other columns when shown again.
    for (ZvView* column : {decks_.get(), vu_.get(), wave_.get(), filter_.get(), plugins_.get(), effects_.get()}) {
        if (ZvView* panel = panelAt(column, row))
            panel->setFrameSize({panel->frame().width, collapsed ? kCollapsedHeight : kPanelHeight});
    }
    layoutPanels();
}

void ZvViewPlayers::setFocusMask(int32_t row, uint32_t mask)
{
    if (row < 0 || row >= kDeckCount)
        return;
    for (ZvView* column : {decks_.get(), wave_.get(), effects_.get(), plugins_.get(), filter_.get(), vu_.get()}) {
        if (auto* panel = dynamic_cast<ZvPanel*>(panelAt(column, row)))
            panel->setFocusMask(mask);
    }
}

// A row moves up by 104 for each collapsed row above it; its own state does not matter here. With
// row 0 collapsed, row 1 goes to 127 - 104 = 23, which is the 18 of the title bar plus the usual
// gap of 5. Row 2 lands at 254, 150 or 46.
void ZvViewPlayers::placeRows(ZvView* column) const
{
    const bool first = isDeckPanelCollapsed(0);
    const bool second = isDeckPanelCollapsed(1);
    if (ZvView* panel = panelAt(column, 1))
        panel->setFrameOrigin({panel->frame().x, kRowPitch - (first ? kCollapseLoss : 0)});
    if (ZvView* panel = panelAt(column, 2))
        panel->setFrameOrigin(
            {panel->frame().x, 2 * kRowPitch - kCollapseLoss * float((first ? 1 : 0) + (second ? 1 : 0))});
}

void ZvViewPlayers::layoutPanels()
{
    const ZvRect area = bounds();
    const float collapsedLoss = kCollapseLoss * float(collapsedRows());
    float used = 0;
    for (ZvView* column : {vu_.get(), filter_.get(), plugins_.get(), effects_.get()}) {
        // A column taken out of the area uses no width, so the columns to its left move right and
        // the split view grows.
        if (!column || column->superview() != this)
            continue;
        const ZvRect old = column->frame();
        ZvRect placed = old;
        placed.x = area.width - used - placed.width - kMargin;
        placed.height = kColumnHeight - collapsedLoss;
        placeRows(column);
        // Both the old and the new rectangle are redrawn, so that nothing of the column remains
        // where it used to be.
        setNeedsDisplayInRect(old);
        column->setFrame(placed);
        setNeedsDisplayInRect(placed);
        used += placed.width + kColumnGap;
    }
    placeRows(wave_.get());
    placeRows(decks_.get());
    const float height = kColumnHeight - collapsedLoss;
    if (split_) {
        ZvView* holder = split_->superview();
        if (holder)
            holder->setNeedsDisplayInRect(split_->frame());
        // With all four columns shown in a width of 1000, used is 353 and the split view gets 637.
        // Hiding the filter column lowers used by 110 and gives 747.
        split_->setFrameSize({area.width - used - 10, height});
        if (holder)
            holder->setNeedsDisplayInRect(split_->frame());
    }
    const ZvRect own = frame();
    // The total height follows the collapsed rows: 381 + 42 = 423 with none and 277 + 42 = 319
    // with one. The width and origin stay as they are.
    setFrame({own.x, own.y, own.width, height + kMasterHeight + 10});
    setNeedsDisplay(true);
}

// With all columns shown the width is 903 plus the divider. The height is the current one, so it
// is up to date only after layoutPanels has run.
ZvSize ZvViewPlayers::minimumSize() const
{
    const float divider = split_ ? split_->dividerThickness() : 0;
    float width = kMinimumDecksWidth + divider + kMinimumWaveWidth + kColumnGap;
    const auto shown = [this](const ZvObjectPtr<ZvView>& column) { return column && column->superview() == this; };
    if (shown(effects_))
        width += kEffectsWidth + kColumnGap;
    if (shown(plugins_))
        width += kPluginsWidth + kColumnGap;
    if (shown(filter_))
        width += kFilterWidth + kColumnGap;
    if (shown(vu_))
        width += kVuWidth;
    return {width, frame().height};
}

// The proposed position is ignored. Half the divider is taken off because the limit refers to its
// centre, which leaves the wave column its full 220.
float ZvViewPlayers::constrainMaxCoordinate(ZvSplitView* splitView, float, int32_t)
{
    return splitView->frame().width - kMinimumWaveWidth - splitView->dividerThickness() / 2;
}

float ZvViewPlayers::constrainMinCoordinate(ZvSplitView* splitView, float, int32_t)
{
    return kMinimumDecksWidth + splitView->dividerThickness() / 2;
}

void ZvViewPlayers::resizeSubviewsWithOldSize(ZvSplitView* splitView, ZvSize oldSize)
{
    if (splitView->subviewCount() < 2)
        return;
    const ZvRect area = splitView->bounds();
    const float divider = splitView->dividerThickness();
    ZvView* decks = splitView->subviewAtIndex(0);
    ZvView* wave = splitView->subviewAtIndex(1);
    // The divider cancels out, so the wave column changes by exactly the difference in total
    // width: from 637 to 747, a wave column of 300 becomes 410.
    float waveWidth = (area.width - divider) - (oldSize.width - divider) + wave->frame().width;
    // Once the wave column is down to 220, further shrinking comes out of the decks column, which
    // gets whatever width remains.
    waveWidth = std::max(waveWidth, kMinimumWaveWidth);
    wave->setFrameSize({waveWidth, area.height});
    wave->setFrameOrigin({area.width - waveWidth, 0});
    decks->setFrameSize({area.width - waveWidth - divider, area.height});
    decks->setFrameOrigin({0, 0});
}
