// ZvViewPlayers: the deck area, the upper half of the main window. The master strip across its
// top; below it one row per deck in seven columns: on the left a split view "playersSplitter"
// with the decks and the wave columns (its divider is draggable), on the right the effects,
// plug-ins, filter and VU columns. It makes every panel, hands each panel's view interface to
// its controller (taken from the shared engine), lays the columns out when the main window
// shows or hides a column or collapses a row to its title bar, and withdraws every interface it
// handed out before it goes. Made and owned by the main window; main thread only.
//
//     ZvObjectPtr<ZvViewPlayers> area = ZvViewPlayers::viewPlayersWithFrame(cueLists, {0, 0, 1000, 423});
//     content->addSubview(area.get());
//     area->filterColumn()->removeFromSuperview(); area->layoutPanels();   // hides the filters
#pragma once

#include "app/ZvController.h"
#include "foundation/ZvObjectPtr.h"
#include "gui/ZvSplitView.h"
#include "gui/ZvView.h"

#include <array>
#include <cstdint>

class ZvControllerMixer;
class ZvControllerPlayer;
class ZvViewMaster;
class ZvViewPlayerDelegate;

class ZvViewPlayers : public Zelvora::Gui::ZvView, public Zelvora::Gui::ZvSplitViewDelegate
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewPlayers", &ZvView::classRecord};
    static constexpr int32_t kDeckCount = 3;
    static constexpr float kPanelHeight = 122;
    static constexpr float kCollapsedHeight = 18;
    static constexpr float kRowPitch = 127;
    static constexpr float kColumnHeight = 3 * kPanelHeight + 15;
    static constexpr float kCollapseLoss = kPanelHeight - kCollapsedHeight;
    static constexpr float kMasterHeight = 32;
    static constexpr float kColumnTop = kMasterHeight + 10;
    static constexpr float kMargin = 5;
    static constexpr float kColumnGap = 2;
    static constexpr float kVuWidth = 40;
    static constexpr float kFilterWidth = 108;
    static constexpr float kPluginsWidth = 97;
    static constexpr float kEffectsWidth = 100;
    static constexpr float kInitialColumnWidth = 300;
    static constexpr float kMinimumDecksWidth = 330;
    static constexpr float kMinimumWaveWidth = 220;

    static ZvViewPlayers* alloc();
    // Empty when the area cannot be made.
    static Zelvora::ZvObjectPtr<ZvViewPlayers> viewPlayersWithFrame(ZvViewPlayerDelegate* delegate,
                                                                    const Zelvora::Gui::ZvRect& frame);
    virtual ZvViewPlayers* initWithDelegate(ZvViewPlayerDelegate* delegate, const Zelvora::Gui::ZvRect& frame);
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // Places the shown columns and the rows for the collapsed ones, then fits the area's height.
    void layoutPanels();
    // Row 0-2: every column's panel of that row gets the title-bar height (or its full height
    // back), then the layout runs. Other rows do nothing.
    void setDeckPanelsCollapsed(int32_t row, bool collapsed);
    // False for a row other than 0-2.
    bool isDeckPanelCollapsed(int32_t row) const;
    // Rows above 2 are ignored.
    void setFocusMask(int32_t row, uint32_t mask);
    // The main window's smallest size for the shown columns, margins not included.
    Zelvora::Gui::ZvSize minimumSize() const;

    // ---- ZvSplitViewDelegate
    float constrainMaxCoordinate(Zelvora::Gui::ZvSplitView* splitView, float proposed, int32_t divider) override;
    float constrainMinCoordinate(Zelvora::Gui::ZvSplitView* splitView, float proposed, int32_t divider) override;
    // Every change of width goes to the wave column, never below its minimum.
    void resizeSubviewsWithOldSize(Zelvora::Gui::ZvSplitView* splitView, Zelvora::Gui::ZvSize oldSize) override;

    // ---- The columns (always there; shown while in the view tree)
    Zelvora::Gui::ZvView* decksColumn() const { return decks_.get(); }
    Zelvora::Gui::ZvView* waveColumn() const { return wave_.get(); }
    Zelvora::Gui::ZvView* vuColumn() const { return vu_.get(); }
    Zelvora::Gui::ZvView* filterColumn() const { return filter_.get(); }
    Zelvora::Gui::ZvView* pluginsColumn() const { return plugins_.get(); }
    Zelvora::Gui::ZvView* effectsColumn() const { return effects_.get(); }
    Zelvora::Gui::ZvSplitView* splitView() const { return split_.get(); }
    ZvViewMaster* masterPanel() const noexcept { return master_; }
    // Row 0-2 of a column; null when absent.
    static Zelvora::Gui::ZvView* panelAt(Zelvora::Gui::ZvView* column, int32_t row);

    ~ZvViewPlayers() override;

protected:
    ZvViewPlayers() = default;

private:
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvView> makeColumn(const Zelvora::Gui::ZvRect& frame, uint32_t mask);
    // Makes and binds the three panels of a column.
    template <class Make, class Bind>
    void fillColumn(Zelvora::Gui::ZvView* column, float width, Make make, Bind bind);
    void bindPlugins(class ZvViewPlugins* panel, ZvControllerPlayer* deck);
    // Moves panels 1 and 2 of a column up for the collapsed rows above them.
    void placeRows(Zelvora::Gui::ZvView* column) const;
    int32_t collapsedRows() const;
    void withdrawViews();

    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvView> decks_, wave_, vu_, filter_, plugins_, effects_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvSplitView> split_;
    ZvViewMaster* master_ = nullptr;   // held as a subview
    ZvViewPlayerDelegate* delegate_ = nullptr;   // not retained
    // The controllers given a view, so that exactly those are withdrawn.
    std::array<Zelvora::ZvObjectPtr<ZvControllerPlayer>, kDeckCount> decksBound_;
    Zelvora::ZvObjectPtr<ZvControllerMixer> mixerBound_;
    Zelvora::ZvObjectPtr<ZvController> masterBound_;
};
