// ZvInputHardwareDac2: one Vesk1 or DAC-2 controller on a serial port, serving two deck sides.
// Its port's reader thread decodes the controller's packets and drives the decks, the mixer and
// the library; its own thread receives the decks' changes and keeps the controller's LEDs and
// displays in step; track loads run on the thread that started it (the program's GUI thread).
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/dac2/Dac2DeckState.h"
#include "plugins/framework/serial/ZvSerialPort.h"
#include "plugins/framework/serial/ZvSerialPortDelegate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora::Dac2 {

inline constexpr int32_t kDeckRecords = 4;
inline constexpr char16_t kPreferenceDomain[] = u"com.zelvora.inputdac2";

// The port settings both models use.
inline constexpr uint8_t kEndMarker = 0x7F;
inline constexpr int32_t kBaudRate = 57600;
inline constexpr uint32_t kUnitPortTimeOutMs = 100;

// Register values of the LED and indicator messages.
inline constexpr uint8_t kIndicatorOn = 11;
inline constexpr uint8_t kIndicatorOff = 12;
inline constexpr uint8_t kLedOn = 13;
inline constexpr uint8_t kLedOff = 14;
inline constexpr uint8_t kAllLights = 255;
inline constexpr uint8_t kMessageStatus = 0x90;

// LEDs of a side.
inline constexpr uint8_t kLedPlay = 0;
inline constexpr uint8_t kLedCue = 1;
inline constexpr uint8_t kLedSync = 2;
inline constexpr uint8_t kLedLoop = 8;
inline constexpr uint8_t kLedFilter = 9;

// Indicators of a side.
inline constexpr uint8_t kIndicatorPlaying = 0;
inline constexpr uint8_t kIndicatorPaused = 1;
inline constexpr uint8_t kIndicatorQuantize = 4;
inline constexpr uint8_t kIndicatorElapsed = 6;
inline constexpr uint8_t kIndicatorRemain = 7;
inline constexpr uint8_t kIndicatorStretchOff = 8;
inline constexpr uint8_t kIndicatorLoop = 9;
inline constexpr uint8_t kIndicatorBpm = 11;
inline constexpr uint8_t kIndicatorPercent = 12;
inline constexpr uint8_t kIndicatorRefreshed = 13;
inline constexpr uint8_t kIndicatorDecimalPoint = 14;
inline constexpr uint8_t kIndicatorQuantize2 = 15;

// The pitch range table, percent by index.
float pitchRangePercent(int32_t index) noexcept;

class ZvInputHardwareDac2 final : public AudioUnit::ZvAudioUnitEventDelegate,
                                  public SerialPort::ZvSerialPortDelegate,
                                  public Threads::ZvThreadDelegate,
                                  public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareDac2", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // A running unit on `portName` serving elements firstDeck and firstDeck + 1, or null when its
    // thread cannot start. On the GUI thread: waits until the unit thread has opened the port and
    // assigned the sides (at most 2 s), then shows the decks' play state.
    static ZvObjectPtr<ZvInputHardwareDac2> start(const ZvString* portName, int32_t firstDeck, ZvInputHost* host,
                                                  bool isVesk1);
    // Clears the running flag and waits for the unit thread, which blanks the controller first.
    void stopAndJoin();

    int32_t firstDeck() const noexcept { return firstDeck_; }
    bool isVesk1() const noexcept { return isVesk1_; }
    ZvDac2DeckState& deck(int32_t element) { return decks_.at(size_t(element)); }
    bool initialReport() const noexcept { return initialReport_.load(); }
    float secondsPerFrame() const noexcept { return secondsPerFrame_.load(); }

    // ---- Preferences of one element
    void loadPreferences(int32_t element);
    void savePreferences(int32_t element);

    // ---- Input, on the port's reader thread
    void bytesReceived(const uint8_t* bytes, int32_t count) override;
    void decodePacket(const uint8_t* packet);
    void dispatchControl(int32_t element, bool pressed, uint8_t code);
    void jogTick(int32_t element, int32_t direction);
    void pitchFaderMoved(int32_t element, float value);
    void bendStripMoved(int32_t element, int32_t level);
    void startPitchFade(int32_t element);
    void stepLibrary(int32_t element, int32_t direction, bool fast);

    // ---- Output, on the unit thread (the start writes a few from the GUI thread)
    void setLed(int32_t side, uint8_t led, uint8_t value);
    void setIndicator(int32_t side, uint8_t indicator, uint8_t value);
    void showTwoDigits(int32_t side, int32_t value);
    void showDeckNumber(int32_t element);
    void showNumber(int32_t side, float value, bool signedValue);
    void showTime(int32_t element, int32_t side, float frames);
    void levelBarBytes(int32_t side, uint8_t* out, int32_t percent, bool remain) const;
    void showPlayMode(int32_t element, int32_t playMode);

    // ---- Feedback, on the unit thread
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    void parameterChanged(int32_t element, const AudioUnit::ZvAudioUnitEvent* event);
    void propertyChanged(int32_t element, const AudioUnit::ZvAudioUnitEvent* event);
    void refreshAll(int32_t element, int32_t side, bool blankFirst);
    void blinkTick(int32_t element);
    void refreshDisplays(int32_t element, double now);
    void showBpmMatch();
    void registerEvents(AudioUnit::ZvAudioUnitEventListener* listener);

    // ---- Thread delegate
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) override;

    ~ZvInputHardwareDac2() override;

private:
    ZvInputHardwareDac2() = default;

    // One three-byte message; messages of the two writing threads never interleave.
    void writeMessage(uint8_t status, uint8_t reg, uint8_t value);
    AudioUnit::ZvAudioUnit* controller(uint32_t element) const;
    // The element a packet of side element `element` acts on (the third deck when redirected).
    int32_t targetElement(int32_t sideElement) const;

    // Posted work.
    void postIndicator(int32_t side, uint8_t indicator, bool on);
    void postRefresh(int32_t element, int32_t side, bool blankFirst);
    void postTrackLoad(int32_t element);
    static int32_t indicatorPosted(ZvObject* unit, ZvObject* arguments);
    static int32_t refreshPosted(ZvObject* unit, ZvObject* arguments);
    static int32_t trackLoadPosted(ZvObject* unit, ZvObject* arguments);
    void loadTrack(int32_t element);

    // Buttons.
    void playButton(int32_t element, bool pressed);
    void cueButton(int32_t element, bool pressed);
    void syncButton(int32_t element, bool pressed);
    void matchTempo(int32_t element);
    void searchButton(int32_t element, bool pressed, int32_t direction);
    void memoryButton(int32_t element, bool pressed);
    void loopButton(int32_t element, bool pressed);
    void loadButton(int32_t element, bool pressed);
    void filterButton(int32_t element, bool pressed);
    void bendButton(int32_t element, bool pressed, int32_t direction);
    void momentaryPlayMode(int32_t element, bool pressed);
    void makeSyncMaster(int32_t element);
    void switchThirdDeck(int32_t element);
    void turnAutoPlayOff(int32_t element);
    void stopPitchFade(int32_t element);
    void jogBend(int32_t element, int32_t direction);
    // The deck's current speed (tempo with time stretch on, else pitch).
    float deckSpeed(int32_t element);
    void blankSide(int32_t side);

    std::atomic<bool> running_{false};
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::atomic<Threads::ZvThread*> unitThread_{nullptr};
    ZvObjectPtr<Threads::ZvThread> creatingThread_;
    std::atomic<bool> initialReport_{false};
    // Guarded by writeLock_: the port is opened and written under it.
    std::mutex writeLock_;
    ZvObjectPtr<SerialPort::ZvSerialPort> port_;
    ZvObjectPtr<ZvString> portName_;
    int32_t firstDeck_ = 0;
    ZvInputHost* host_ = nullptr;
    float jogScale_ = 300.0f;
    std::atomic<int32_t> libraryStepCounter_{0};
    std::atomic<float> secondsPerFrame_{0.0f};
    bool isVesk1_ = false;
    std::array<ZvDac2DeckState, kDeckRecords> decks_{};
    // Set once the unit thread has opened its port and assigned the sides, or given up.
    std::mutex readyLock_;
    std::condition_variable readyChanged_;
    bool ready_ = false;
    // Bytes of a packet cut off at the end of the last block (reader thread only).
    std::array<uint8_t, 3> carry_{};
    size_t carryCount_ = 0;
};

} // namespace Zelvora::Dac2
