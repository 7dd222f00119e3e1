// ZvInputHardwareDac3: one DAC3 found by the driver. It works on two element ids (0 and 1, or 2
// and 3), owns its HID device, its thread and its host-event listener. The input side
// (reportReceived, the buttons, the jog and the fader) runs on the device's read thread; the
// output reports, the timed refreshes and the host events run on the unit thread; track loads
// run on the thread that started the unit (the host's GUI thread). Its stopAndJoin stops the read
// thread, then the unit thread, which darkens the LEDs first.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/dac3/ZvDac3DeckState.h"
#include "plugins/framework/hid/ZvHid.h"
#include "plugins/framework/hid/ZvHidDelegate.h"
#include "plugins/framework/hid/ZvHidUnitThreads.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora {
class ZvString;
}

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora::Dac3 {

inline constexpr char16_t kPreferenceDomain[] = u"com.zelvora.inputdac3";
inline constexpr uint32_t kSelectCookie = 2;
inline constexpr uint32_t kStateCookie = 4;
inline constexpr uint32_t kStateLength = 9;
inline constexpr uint32_t kOutputTimeoutMs = 200;
inline constexpr float kFallbackSampleRate = 44100.0f;
inline constexpr int32_t kElements = 4;

// Output commands (byte 1 of a report).
inline constexpr uint8_t kBarCommand = 0x60;
inline constexpr uint8_t kLedACommand = 0x70;
inline constexpr uint8_t kDigitsCommand = 0x80;
inline constexpr uint8_t kLedBCommand = 0x90;
inline constexpr uint8_t kResetCommand = 0x99;
// LED codes before the side is applied.
inline constexpr uint8_t kLedALit = 26;
inline constexpr uint8_t kLedADark = 10;
inline constexpr uint8_t kLedBLit = 27;
inline constexpr uint8_t kLedBDark = 11;
// Digit pair symbols.
inline constexpr uint8_t kNoValue = 0xAA;
inline constexpr uint8_t kBlank = 0xBB;

class ZvInputHardwareDac3 final : public Hid::ZvHidDelegate,
                                  public AudioUnit::ZvAudioUnitEventDelegate,
                                  public Threads::ZvThreadDelegate,
                                  public ZvObject,
                                  public Hid::ZvHidUnitThreads
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareDac3", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // The started unit on the device, or null when the device cannot be opened or the thread
    // cannot start. On the host's thread, which then runs the unit's track loads.
    static ZvObjectPtr<ZvInputHardwareDac3> unitWithDevice(const ZvString* path, int32_t firstDeck, ZvInputHost* host);

    int32_t firstDeck() const noexcept { return firstDeck_; }
    bool secondLayer() const noexcept { return secondLayer_.load(); }
    float secondsPerSample() const noexcept { return secondsPerSample_.load(); }
    ZvDac3DeckState& deck(int32_t element) { return decks_.at(size_t(element)); }
    // Passes of the unit thread's loop so far.
    uint64_t passes() const noexcept { return passes_.load(); }
    // True once the unit thread has registered with the host and reset the device.
    bool listening() const noexcept { return listening_.load(); }
    Hid::ZvHid* hid() const noexcept { return hid_.get(); }

    void loadPreferences(int32_t element);
    void savePreferences(int32_t element);

    // ---- Input (the HID read thread)
    void reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length) override;
    void dispatchControl(int32_t element, bool pressed, int32_t byteNumber, uint8_t mask);
    void jogMoved(int32_t element, int32_t step);
    void faderMoved(int32_t element, int32_t position);
    void browseStep(int32_t step, bool page);
    static float pitchRangePercent(int32_t index);

    // ---- Output (the unit thread)
    void setLed(int32_t side, int32_t led, int32_t code);
    void setLedB(int32_t side, int32_t led, int32_t code);
    void setNumber(int32_t side, int32_t number);
    void setDecimal(int32_t side, float value, bool sign);
    void setTime(int32_t element, int32_t side, double frames);
    void setLoopLed(int32_t element, float playMode);
    void refreshDeck(int32_t element, int32_t side, bool skip);

    // ---- Host events (the unit thread)
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    void parameterChanged(int32_t element, const AudioUnit::ZvAudioUnitEvent& event);
    void propertyChanged(int32_t element, const AudioUnit::ZvAudioUnitEvent& event);

    // ---- Timed steps (the unit thread)
    void updateDeck(int32_t element, double now);
    void updateBpmMatchLeds();
    void slowStep(int32_t element);

    // ---- Thread delegate
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) override;

    ~ZvInputHardwareDac3() override;

private:
    ZvInputHardwareDac3();
    bool initWithDevice(const ZvString* path, int32_t firstDeck, ZvInputHost* host);

    // Host access: scope 0, element 0 and frame offset 0 unless given.
    AudioUnit::ZvAudioUnit* controller(int32_t element) const;
    float get(int32_t element, uint32_t id, uint32_t scope = 0, uint32_t part = 0) const;
    void set(int32_t element, uint32_t id, float value, uint32_t scope = 0, uint32_t part = 0) const;
    ZvObjectPtr<ZvObject> property(int32_t element, uint32_t id) const;
    bool isOn(int32_t element, uint32_t id) const { return get(element, id) == 1.0f; }
    bool timeStretch(int32_t element) const;
    // The value the fader drives: the tempo with time-stretch on, else the pitch.
    float fadedValue(int32_t element) const;
    uint32_t fadedId(int32_t element) const;
    bool loopPlaying(int32_t element) const;
    void leavePlayMode3(int32_t element) const;

    // Output report [0x00, command, argument, value]; fire and forget.
    void send(uint8_t command, uint8_t argument, uint8_t value);
    void ledA(int32_t side, int32_t led, bool lit) { setLed(side, led, lit ? kLedALit : kLedADark); }
    void ledB(int32_t side, int32_t led, bool lit) { setLedB(side, led, lit ? kLedBLit : kLedBDark); }
    void sendDigits(int32_t side, int32_t address, uint8_t pair);
    void sendDeckNumber(int32_t element, int32_t side);
    void markCueSlot(int32_t element, float position);
    void clearDeckFlags(ZvDac3DeckState& deck);

    // Posted to the unit thread or the host's thread.
    void postLed(bool groupB, int32_t side, int32_t led, int32_t code);
    void postRefreshDeck(int32_t element, int32_t side);
    static int32_t postedSetLed(ZvObject* arguments, ZvObject* unit);
    static int32_t postedSetLedB(ZvObject* arguments, ZvObject* unit);
    static int32_t postedRefreshDeck(ZvObject* arguments, ZvObject* unit);
    static int32_t loadTrack(ZvObject* arguments, ZvObject* unit);

    // Buttons.
    void loadButton(int32_t element);
    void swapThirdDeck(int32_t element);
    void syncButton(int32_t element, bool pressed);
    void stepButton(int32_t element, bool pressed, int32_t direction);
    void searchButton(int32_t element, bool pressed, int32_t direction);
    void listStepButton(int32_t element, bool previous);
    void cueButton(int32_t element, bool pressed);
    void playButton(int32_t element, bool pressed);
    void stopAutoPlay(int32_t element);
    void triggerHotCue(int32_t element, int32_t index);
    void stepActiveCue(int32_t element, int32_t direction);
    void playModeButton(int32_t element, bool pressed);
    void syncOn(int32_t element);
    void togglePitchFade(int32_t element);
    void addCueAtPosition(int32_t element);
    void punchInActiveCue(int32_t element);
    void clearActiveCue(int32_t element);
    bool isCueing(int32_t element) const { return isOn(element, PlayerParameter_Cue); }
    void scratchButton(int32_t element, bool pressed);
    void takeOver(int32_t element);

    void registerEvents(AudioUnit::ZvAudioUnitEventListener* listener);
    void threadPass(int32_t& alternation, double& now, double& lastSlow, double& lastFast, double& lastBpm);

    std::atomic<bool> listening_{false};
    ZvObjectPtr<Threads::ZvThread> creatingThread_;
    int32_t firstDeck_ = 0;
    ZvInputHost* host_ = nullptr;
    std::atomic<bool> secondLayer_{false};
    // Read thread only.
    std::array<std::array<uint8_t, kStateLength>, 2> lastState_{};
    std::array<uint16_t, 2> lastJog_{0xFFFF, 0xFFFF};
    float jogScale_ = 200.0f;
    std::atomic<int32_t> browseTickCount_{0};
    std::atomic<float> secondsPerSample_{1.0f / kFallbackSampleRate};
    // The rate itself: times are frames over it, so that whole seconds show whole.
    std::atomic<double> sampleRate_{kFallbackSampleRate};
    // Unit thread only.
    bool mixNowLedOn_ = false;
    std::array<ZvDac3DeckState, kElements> decks_;
    std::atomic<uint64_t> passes_{0};
};

} // namespace Zelvora::Dac3
