// ZvViewPlayer: the deck panel of one deck: title, tempo, key and pitch faders, transport and
// mode buttons, two buttons that match the deck to one of the others, and room for the deck's
// cue list, which its delegate draws. Bound to the deck controller through
// ZvControllerPlayerView; made and owned by the deck area. Main thread only.
//
//     ZvObjectPtr<ZvViewPlayer> panel = ZvViewPlayer::viewPlayerWithDeck(0, cueLists, {0, 0, 300, 122});
//     deck->setView(panel.get());          // the controller calls setController(deck)
#pragma once

#include "app/ZvControllerPlayerView.h"
#include "app/panels/ZvPanelControls.h"
#include "gui/ZvPanel.h"

#include <array>

class ZvViewPlayerDelegate;

class ZvViewPlayer : public Zelvora::Gui::ZvPanel, public ZvControllerPlayerView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewPlayer", &ZvPanel::classRecord};
    // Button ids the controller interprets.
    static constexpr int32_t kAbsButton = 1001;
    static constexpr int32_t kMinusButton = 100;
    static constexpr int32_t kPlusButton = 101;
    static constexpr int32_t kMatchDeckBase = 105;

    static ZvViewPlayer* alloc();
    // Empty when the panel cannot be made.
    static Zelvora::ZvObjectPtr<ZvViewPlayer> viewPlayerWithDeck(int32_t deck, ZvViewPlayerDelegate* delegate,
                                                                 const Zelvora::Gui::ZvRect& frame);
    virtual ZvViewPlayer* initWithDeck(int32_t deck, ZvViewPlayerDelegate* delegate, const Zelvora::Gui::ZvRect& frame);

    void drawRect(const Zelvora::Gui::ZvRect& rect) override;
    void setFrame(const Zelvora::Gui::ZvRect& frame) override;
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // ---- ZvControllerPlayerView
    // Targets the controls, names the match buttons after the two other decks and hands the
    // deck to the cue-list delegate.
    void setController(ZvController* controller) override;
    void setPlayState(bool on) override;
    // The Play button's state flips.
    void blinkPlay() override;
    void setVinylState(bool on) override;
    void setAbsoluteState(bool on) override;
    // "+" and "-": set only when the state differs.
    void setBendUpState(bool on) override;
    void setBendDownState(bool on) override;
    void setCueState(bool on) override;
    // Index 0 or 1; others do nothing.
    void setMatchState(int32_t index, bool on) override;
    void setLockState(bool on) override;
    void setPitch(float value) override;
    void setTempo(float value) override;
    void setKey(float value) override;
    void setLoopState(bool on) override;
    void refreshCueList() override;
    void selectCueRow(int32_t row) override;
    int32_t selectedCueRow() override;
    void setStretchState(bool on) override;
    // "Stretch (HQ)" or "Stretch".
    void setStretchQuality(bool highQuality) override;
    void setQuantizeState(bool on) override;
    void setTitleText(const Zelvora::ZvString* text) override;
    void setPitchLabel(const Zelvora::ZvString* text) override;
    void setTempoLabel(const Zelvora::ZvString* text) override;
    void setPitchSliderHidden(bool hidden) override;
    void setTempoSliderHidden(bool hidden) override;
    // The pitch fader's range r (it runs from r to -r).
    float pitchSliderRange() override;
    // The pitch fader, then the tempo fader, keep their values and get the range r to -r.
    void setPitchSliderRange(float percent) override;
    // True while the Cue button is held.
    bool isCuePressed() override;
    // The states of "+" and "-".
    bool isFastForwardPressed() override;
    bool isFastReversePressed() override;
    void setFastForwardPressed(bool pressed) override;
    void setFastReversePressed(bool pressed) override;
    void applyTheme() override;

    // ---- Further state the controller reads and sets
    bool isPlusOn() const { return ZvPanelControls::isOn(plus_); }
    bool isMinusOn() const { return ZvPanelControls::isOn(minus_); }
    // False for an index other than 0 or 1.
    bool isMatchOn(int32_t index) const;
    bool isLockOn() const { return ZvPanelControls::isOn(lock_); }
    void setLoopButtonsHidden(bool hidden);

    // ---- For the deck area and the tests
    int32_t deckIndex() const noexcept { return deck_; }
    ZvController* controller() const noexcept { return controller_; }
    Zelvora::Gui::ZvSliderIndicator* tempoFader() const { return tempoFader_.get(); }
    Zelvora::Gui::ZvSliderIndicator* keyFader() const { return keyFader_.get(); }
    Zelvora::Gui::ZvSliderIndicator* pitchFader() const { return pitchFader_.get(); }
    Zelvora::Gui::ZvButton* lockButton() const { return lock_.get(); }
    Zelvora::Gui::ZvButton* vinylButton() const { return vinyl_.get(); }
    Zelvora::Gui::ZvButton* absButton() const { return abs_.get(); }
    Zelvora::Gui::ZvButton* loopButton() const { return loop_.get(); }
    Zelvora::Gui::ZvButton* reloopButton() const { return reloop_.get(); }
    Zelvora::Gui::ZvButton* ejectButton() const { return eject_.get(); }
    Zelvora::Gui::ZvButton* quantButton() const { return quant_.get(); }
    Zelvora::Gui::ZvButton* matchButton(int32_t index) const;
    Zelvora::Gui::ZvButton* minusButton() const { return minus_.get(); }
    Zelvora::Gui::ZvButton* plusButton() const { return plus_.get(); }
    Zelvora::Gui::ZvButton* stretchButton() const { return stretch_.get(); }
    Zelvora::Gui::ZvButton* playButton() const { return play_.get(); }
    Zelvora::Gui::ZvButton* cueButton() const { return cue_.get(); }
    Zelvora::Gui::ZvTextField* titleField() const { return title_.get(); }
    Zelvora::Gui::ZvTextField* pitchLabel() const { return pitchLabel_.get(); }
    Zelvora::Gui::ZvTextField* tempoLabel() const { return tempoLabel_.get(); }

    ~ZvViewPlayer() override;

protected:
    ZvViewPlayer() = default;

private:
    // Widens the Stretch button for its longer title, each column of mode buttons for its
    // widest title and each fader for its knob's values, where the font needs more room.
    void fitToFont();
    void setButton(const Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>& button, bool on);
    void setFaderHidden(Zelvora::Gui::ZvSliderIndicator* fader, bool hide);
    void setText(Zelvora::Gui::ZvTextField* field, const Zelvora::ZvString* text);

    ZvViewPlayerDelegate* delegate_ = nullptr;   // not retained
    int32_t deck_ = -1;
    ZvController* controller_ = nullptr;   // not retained
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvSliderIndicator> tempoFader_, keyFader_, pitchFader_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> lock_, vinyl_, abs_, loop_, reloop_, eject_, quant_;
    std::array<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>, 2> match_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> minus_, plus_, stretch_, play_, cue_;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> title_, pitchLabel_, tempoLabel_, cuesLabel_, keyLabel_;
    ZvPanelControls::ThreadCheck thread_;
};
