// DenonMidiOutput: everything a Denon unit shows goes out here as control changes on the
// deck's channel: LEDs, the two text lines, the numeric fields, the jog ring, the indicator
// groups and the platter motor. With MidiSafeMode the messages wait in a queue that the unit
// thread drains at one message per 0.25 ms; without it they go out at once. One mutex covers
// the queue, the port and every direct send, so the input and unit threads may both send.
#pragma once

#include "foundation/ZvString.h"
#include "plugins/denon/DenonUnitState.h"
#include "plugins/framework/ZvTargetMidiPort.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace Zelvora::Denon {

// LED states: plain LEDs, then the dots and ring segments.
inline constexpr uint8_t kLedOn = 0x4A;
inline constexpr uint8_t kLedOff = 0x4B;
inline constexpr uint8_t kSegmentOn = 0x4D;
inline constexpr uint8_t kSegmentOff = 0x4E;

inline constexpr size_t kQueueLimit = 5000;
inline constexpr double kQueuedSendInterval = 0.00025;
// The codes the digit fields take for their two fixed patterns.
inline constexpr uint8_t kDigitsDashes = 110;
inline constexpr uint8_t kDigitsBlank = 111;

// The display code of an ISO 8859-1 byte on the model.
uint8_t denonDisplayCode(uint8_t byte, int32_t model);

class DenonMidiOutput
{
public:
    explicit DenonMidiOutput(DenonUnitState& unit);

    // ---- The port (the unit thread opens and closes it)
    void setPort(ZvObjectPtr<MidiPort::ZvTargetMidiPort> port);
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> takePort();
    bool hasPort() const;

    bool midiSafeMode() const noexcept { return midiSafeMode_.load(); }
    void setMidiSafeMode(bool on) noexcept { midiSafeMode_.store(on); }
    // Sends of the platter motor go through this (the unit posts them to its thread); by
    // default they are sent at once.
    void setMotorSender(std::function<void(uint8_t, uint8_t, uint8_t)> sender);
    // The motor is driven only while the unit thread lives.
    void setThreadAlive(bool alive) noexcept { threadAlive_.store(alive); }
    // Called with the deck record before its motor goes off, to release the platter touch.
    void setPlatterRelease(std::function<void(int32_t)> release);

    // ---- The queue
    void sendMidi(uint8_t status, uint8_t data1, uint8_t data2);
    // Unit thread: sends the oldest queued message unless one went out less than 0.25 ms ago
    // (true either way); false when the queue is empty.
    bool sendQueuedMidi();
    // Unit thread: the pass's pause. While messages wait it sends them at the queue's spacing
    // instead of sleeping through, so a line drains within a pass or two and not one message a
    // pass; with nothing queued (or MidiSafeMode off) it is a plain sleep.
    void pauseDraining(double seconds);
    size_t queuedCount() const;
    // Unit thread, with nothing to animate: waits up to `seconds` unless something is queued
    // or a call is posted to the thread. A message queued meanwhile from another thread wakes
    // it through `wake`, which posts to the thread.
    void waitIdle(double seconds);
    void setWake(std::function<void()> wake);
    // One SysEx block, at once; false without a port or when the port refuses it.
    bool sendSysex(const uint8_t* bytes, size_t count);

    // ---- LEDs and text. `channel`/`deck` is the MIDI channel 0-5 of the deck addressed.
    // LED 0: every LED, 1-68.
    void setLed(int32_t channel, int32_t led, uint8_t state);
    // Display models only; LED 0: 1-65.
    void setLedForModel(int32_t channel, int32_t led, uint8_t state);
    // Line 1 or 2; null or "" blanks it.
    void showText(int32_t deck, const ZvString* text, int32_t line);

    // ---- Numeric fields, ring, indicators, motor. `p` is the deck record (host deck).
    void showNumber(int32_t deck, int32_t value);
    void showBpm(int32_t deck, float value);
    void showPitch(int32_t deck, float value, bool showSign);
    void showTime(int32_t p, int32_t deck, float position, bool framesMode);
    void showRing(int32_t p, int32_t deck, float position, bool fill, float fillValue, bool ring25);
    void showRingLevel(int32_t p, bool on, int32_t mode, float value);
    void setMarkerLeds(int32_t p, int32_t deck, int32_t group, int32_t kind);
    void setMarkerMode(int32_t p, int32_t on);
    void showCueLed(int32_t p, float value);
    void updateBpmMatchLeds();
    void setPlatterMotor(int32_t p, bool on, float speed);

private:
    bool addressable(int32_t deck) const;
    void cc(int32_t deck, uint8_t control, uint8_t value) { sendMidi(uint8_t(0xB0 + deck), control, value); }
    void ringSegment(int32_t deck, int32_t k, bool lit, bool ring25);
    void redrawRing(int32_t deck, float fillValue, bool ring25);
    void sendNow(uint8_t status, uint8_t data1, uint8_t data2);

    DenonUnitState& unit_;
    mutable std::mutex mutex_;
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> port_;
    std::deque<std::array<uint8_t, 3>> queue_;
    double lastQueuedSend_;
    std::atomic<bool> midiSafeMode_{true};
    std::atomic<bool> threadAlive_{true};
    std::function<void(uint8_t, uint8_t, uint8_t)> motorSender_;
    std::function<void(int32_t)> platterRelease_;
    std::function<void()> wake_;
    std::atomic<bool> waiting_{false};
};

} // namespace Zelvora::Denon
