// ZvInputHardwareXp10: one XP10 found by the driver. It drives one element at a time (at first
// the element of its index), switchable from the controller. Input only: the 10-byte block of
// the device's read thread turns into buttons, fader and jog; the unit thread runs the timed
// checks and hears the program's changes; track loads run on the thread that started the unit.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/hid/ZvHid.h"
#include "plugins/framework/hid/ZvHidDelegate.h"
#include "plugins/framework/hid/ZvHidUnitThreads.h"
#include "plugins/xp10/ZvXp10DeckState.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora {
class ZvString;
}

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora::Xp10 {

inline constexpr uint32_t kBlockCookie = 2;
inline constexpr uint32_t kBlockLength = 10;
inline constexpr int32_t kElements = 4;
inline constexpr int32_t kNoJogCounter = -10000;
inline constexpr float kFallbackSampleRate = 44100.0f;

class ZvInputHardwareXp10 final : public Hid::ZvHidDelegate,
                                  public AudioUnit::ZvAudioUnitEventDelegate,
                                  public Threads::ZvThreadDelegate,
                                  public ZvObject,
                                  public Hid::ZvHidUnitThreads
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareXp10", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // The started unit on the device, or null when the device cannot be opened or the thread
    // cannot start. On the host's thread.
    static ZvObjectPtr<ZvInputHardwareXp10> unitWithDevice(const ZvString* path, int32_t index, ZvInputHost* host);

    int32_t currentDeck() const noexcept { return deck_.load(); }
    int32_t unitIndex() const noexcept { return unitIndex_; }
    float secondsPerFrame() const noexcept { return secondsPerFrame_.load(); }
    uint16_t filteredFader() const noexcept { return filteredFader_.load(); }
    ZvXp10DeckState& deck(int32_t element) { return decks_.at(size_t(element)); }
    // True once the unit thread takes input and hears the program.
    bool accepting() const noexcept { return accepting_.load(); }
    uint64_t passes() const noexcept { return passes_.load(); }

    // ---- Input (the HID read thread)
    void reportReceived(uint32_t cookie, int32_t value, const uint8_t* data, uint32_t length) override;
    void dispatchControl(int32_t element, bool pressed, int32_t byteNumber, uint8_t mask);
    void faderMoved(int32_t element, int32_t value);
    void jogMoved(int32_t element, int32_t delta);
    void browseStep(int32_t delta);
    static float percentOfRange(int32_t index);

    // ---- Host events and timed checks (the unit thread)
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    void updateDeck(int32_t element, double now);
    void fadeEndCheck(int32_t element);
    void setPlayerFocus(int32_t element, int32_t bit);

    // ---- Thread delegate
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) override;

    ~ZvInputHardwareXp10() override;

private:
    ZvInputHardwareXp10() = default;
    bool initWithDevice(const ZvString* path, int32_t index, ZvInputHost* host);

    // Host access, scope 0. A read keeps its frame offset for this thread; writeAtRead uses it,
    // writeNow writes at offset 0.
    AudioUnit::ZvAudioUnit* controller(int32_t element) const;
    float read(int32_t element, uint32_t id, uint32_t part = 0) const;
    void writeAtRead(int32_t element, uint32_t id, float value, uint32_t part = 0) const;
    void writeNow(int32_t element, uint32_t id, float value, uint32_t part = 0) const;
    bool timeStretch(int32_t element) const { return read(element, PlayerParameter_TimeStretchEnabled) == 1.0f; }
    float fadedValue(int32_t element) const;
    bool trackOf(int32_t element) const;

    void parameterChanged(int32_t element, const AudioUnit::ZvAudioUnitEvent& event);
    void propertyChanged(int32_t element, const AudioUnit::ZvAudioUnitEvent& event);
    void registerEvents(AudioUnit::ZvAudioUnitEventListener* listener);

    // Buttons.
    static int32_t loadOrEject(ZvObject* arguments, ZvObject* unit);
    void libraryModifier(int32_t element, bool pressed);
    void selectDeck(int32_t element);
    void keylockRelease(int32_t element);
    void saveDeckSettings(int32_t element);
    void syncButton(int32_t element, bool pressed);
    void syncOn(int32_t element);
    void scratchButton(int32_t element, bool touched);
    void shiftButton(int32_t element, bool pressed);
    void searchButton(int32_t element, bool pressed, int32_t direction);
    void fastSearchButton(int32_t element, bool pressed, int32_t direction);
    void secondModifier(int32_t element, bool pressed);
    void loopOut(int32_t element);
    void playModeButton(int32_t element, bool pressed);
    void togglePitchFade(int32_t element);
    void cueButton(int32_t element, bool pressed);
    void playButton(int32_t element, bool pressed);
    void stopAutoPlay(int32_t element);
    bool isCueing(int32_t element) const { return read(element, PlayerParameter_Cue) == 1.0f; }
    void addCueAtPosition(int32_t element);
    void punchInActiveCue(int32_t element);
    void clearActiveCue(int32_t element);
    void stepActiveCue(int32_t element, int32_t direction);

    std::atomic<bool> accepting_{false};
    ZvObjectPtr<Threads::ZvThread> hostThread_;
    std::atomic<int32_t> deck_{0};
    int32_t unitIndex_ = 0;
    ZvInputHost* host_ = nullptr;
    // Read thread only.
    float lastFaderPosition_ = 0.0f;
    std::atomic<uint16_t> filteredFader_{0};
    std::array<uint8_t, kBlockLength> previousReport_{};
    int32_t lastJogCounter_ = kNoJogCounter;
    float libraryStepAccumulator_ = 0.0f;
    float jogScale_ = 200.0f;
    std::atomic<float> secondsPerFrame_{1.0f / kFallbackSampleRate};
    std::array<ZvXp10DeckState, kElements> decks_;
    std::atomic<uint64_t> passes_{0};
};

} // namespace Zelvora::Xp10
