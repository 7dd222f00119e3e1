// ZvViewLibrary: the library panel in the lower half of the main window. It draws the
// pre-listen transport and time, the "Smart View" and "Waitlist" switches, the "Search:"
// label, the autoplay buttons, a status line and a track line; the native search box, tree and
// lists belong to its delegate, which the panel creates, lays out and drags splitters of. The
// library controller drives it through ZvControllerLibraryView; most of those calls forward
// to the delegate, and every forwarding call does nothing (or answers null, 0 or false)
// without a delegate. Main thread only.
//
//     auto panel = ZvViewLibrary::viewLibraryWithDelegate(window, containerFrame, frame);
//     library->setView(panel.get());   // binds the buttons to the controller
#pragma once

#include "app/library/ZvControllerLibraryView.h"
#include "app/panels/ZvPanelControls.h"
#include "contract/ZvLibraryIds.h"
#include "gui/ZvPanel.h"

class ZvViewLibraryDelegate;

class ZvViewLibrary : public Zelvora::Gui::ZvPanel, public ZvControllerLibraryView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewLibrary", &ZvPanel::classRecord};
    // Action tags of the switches and buttons.
    static constexpr int32_t kWaitlistTag = 103;
    static constexpr int32_t kSmartViewTag = 104;
    static constexpr int32_t kAutoTag = 108;
    static constexpr int32_t kShuffleTag = 109;
    static constexpr int32_t kRunTag = LibraryParameter_Run;
    static constexpr int32_t kStopTag = LibraryParameter_Stop;
    static constexpr int32_t kFastForwardTag = LibraryParameter_FastFwd;
    static constexpr int32_t kFastReverseTag = LibraryParameter_FastRev;
    static constexpr int32_t kMixNowTag = LibraryParameter_MixNow;
    // Wait-list heights the layout keeps to.
    static constexpr float kWaitListMinimum = 95;
    static constexpr float kWaitListMaximum = 200;
    // Mouse down, up, dragged and modifier changes.
    static constexpr uint32_t kSplitterEventMask = 0x4083;

    static ZvViewLibrary* alloc();
    static Zelvora::ZvObjectPtr<ZvViewLibrary> viewLibraryWithDelegate(ZvViewLibraryDelegate* delegate,
                                                                       const Zelvora::Gui::ZvRect& containerFrame,
                                                                       const Zelvora::Gui::ZvRect& frame);
    // The panel is made only through its own initialiser.
    ZvView* initWithFrame(const Zelvora::Gui::ZvRect& frame) override;
    virtual ZvViewLibrary* initWithDelegate(ZvViewLibraryDelegate* delegate, const Zelvora::Gui::ZvRect& containerFrame,
                                            const Zelvora::Gui::ZvRect& frame);
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    void setFrame(const Zelvora::Gui::ZvRect& frame) override;
    void mouseDown(Zelvora::Gui::ZvEvent* event) override;

    // The wait-list height for a panel height: half the list room, held to [95, 200].
    static float waitListHeightFor(float panelHeight) noexcept;

    // ---- ZvControllerLibraryView
    void setController(ZvController* controller) override;
    void reloadData() override;
    void reloadPlaylistTree() override;
    void setCurrentListType(int32_t type) override;
    void playlistAdded(const Zelvora::ZvString* name, int32_t kind) override;
    void playlistRemoved(const Zelvora::ZvString* name) override;
    void playlistMoved(const Zelvora::ZvString* name, int32_t type, const Zelvora::ZvString* destination,
                       bool destinationIsGroup) override;
    void selectFirstRow() override;
    void stepSelectionUp(int32_t rows) override;
    void stepSelectionDown(int32_t rows, bool wrap) override;
    void pageSelectionUp(int32_t pages) override;
    void pageSelectionDown(int32_t pages) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> columnNames() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> waitListColumnNames();
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedWaitListTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedStaticListTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> currentPlaylistName() override;
    void setScanStatusText(const Zelvora::ZvString* text) override;
    void setAutoplayStatusText(const Zelvora::ZvString* text) override;
    void showWaitlist(bool shown) override;
    bool isWaitlistShown() override;
    void setSmartlistTrackKey(const Zelvora::ZvString* key) override;
    void showSmartlist(bool shown) override;
    bool isSmartlistShown() override;
    void addCurrentToWaitlist() override;
    bool isSideListFocused() override;
    int32_t currentRow() override;
    void focusWaitSmartlist() override;
    void focusTracklist() override;
    void refreshRows(bool newCount) override;
    void trackPlayed(const Zelvora::ZvString* key) override;
    void reloadWaitlist(bool newCount) override;
    void deleteCurrentFromWaitlist() override;
    void deleteSelectedTracks();
    bool showOperationProgress(int32_t index, int32_t total) override;
    void setFastForwardIndicator(bool on) override;
    void setRewindIndicator(bool on) override;
    bool fastForwardIndicator() override;
    bool rewindIndicator() override;
    void setPlayIndicator(bool on) override;
    void setPauseIndicator(bool on) override;
    bool isPlayOn() const;
    bool isPauseOn() const;
    void setPreListenTime(const Zelvora::ZvString* text) override;
    void setMixIndicator(bool on) override;
    bool isNextOn() const;
    void setAutoplayIndicator(bool on) override;
    void setShuffleIndicator(bool on) override;
    void selectPlaylistNamed(const Zelvora::ZvString* name) override;
    void stepPlaylistSelection(int32_t steps) override;
    void toggleGroup(int32_t mode) override;
    void setFontSize(int32_t size) override;
    int32_t fontSize() override;
    void setPlayedTrackFadeTime(int32_t minutes) override;
    int32_t playedTrackFadeTime() override;
    void tick() override;
    void setPlayerFocusColor(int32_t element, uint32_t mask) override;
    uint32_t focusMaskOf(int32_t element);
    void applyTheme() override;

    // ---- State the main window keeps here
    void setSearchText(const Zelvora::ZvString* text);
    int32_t selectedPlaylistType() const noexcept { return selectedType_; }
    void setWaitListFocused(bool focused) noexcept { waitListFocused_ = focused; }
    ZvViewLibraryDelegate* delegate() const noexcept { return delegate_; }

    // ---- For the tests
    Zelvora::Gui::ZvButton* smartViewButton() const { return smartView_.get(); }
    Zelvora::Gui::ZvButton* waitlistButton() const { return waitlist_.get(); }
    Zelvora::Gui::ZvTextField* statusField() const { return status_.get(); }
    Zelvora::Gui::ZvTextField* trackLine() const { return trackLine_.get(); }
    Zelvora::Gui::ZvTextField* timeField() const { return time_.get(); }
    ZvController* controller() const noexcept { return controller_; }

    ~ZvViewLibrary() override;

protected:
    ZvViewLibrary() = default;

private:
    void createControls();
    // Sizes the pre-listen time for its widest text in its present font and lines the two
    // switches up after it.
    void fitTimeRow();
    void createNativeWindows(const Zelvora::Gui::ZvRect& containerFrame);
    bool waitAreaShown() const;
    int32_t splitterKindAt(Zelvora::Gui::ZvPoint point);
    static void showText(Zelvora::Gui::ZvTextField* field, const Zelvora::ZvString* text);

    Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText_;
    int32_t selectedType_ = 0;
    bool waitListFocused_ = false;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> smartView_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> waitlist_;
    ZvViewLibraryDelegate* delegate_ = nullptr;   // not retained
    ZvController* controller_ = nullptr;          // not retained
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> pause_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> play_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> rewind_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> forward_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> time_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> trackLine_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> searchLabel_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> auto_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> next_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> shuffle_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> status_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvFont> trackFont_;
    ZvPanelControls::ThreadCheck thread_;
};
