// ZvPreferencesEngine: the engine-wide settings the preference pages change beyond the
// controllers' own properties: the decks' spin-up and spin-down times (1-90, from the decks'
// step properties) and the automatic reconnection of USB audio. The default works on the
// shared engine's decks and the program's preferences; the application may hand the sheet one
// that forwards to its engine instead. GUI thread.
#pragma once

#include <cstdint>

class ZvPreferencesEngine
{
public:
    static constexpr int32_t kMinimumSpinTime = 1;
    static constexpr int32_t kMaximumSpinTime = 90;

    // Deck 0's brake or drag step x, as (9.1 - x) * 10 truncated; 0 without deck 0.
    virtual int32_t spinDownTime();
    virtual int32_t spinUpTime();
    // Clamps to 1-90 and sets 9.1 - n / 10 as the step of decks 0, 1 and 2.
    virtual void setSpinDownTime(int32_t time);
    virtual void setSpinUpTime(int32_t time);
    // The shared engine's flag, which it stores as "UsbAudioAutoConnect" (without an engine,
    // the preference itself).
    virtual bool usbAudioAutoConnect();
    virtual void setUsbAudioAutoConnect(bool on);

    virtual ~ZvPreferencesEngine() = default;

    static int32_t clampSpinTime(int32_t time) noexcept;
};
