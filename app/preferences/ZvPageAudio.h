// ZvPageAudio: the "Audio" tab: the soundcard driver, the sample rate and the buffer size (shown
// as latency), the driver's control panel and running switch, and the automatic reconnection of
// USB audio. The preferences controller fills the lists; list choices apply 500 ms after the
// last one, the buffer size 500 ms after the slider is let go.
#pragma once

#include "app/preferences/ZvPreferencePage.h"

class ZvPageAudio : public ZvPreferencePage
{
public:
    static constexpr int32_t kDrivers = 1000;
    static constexpr int32_t kSampleRates = 1001;
    static constexpr int32_t kControlPanel = 1002;
    static constexpr int32_t kLatencySlider = 1003;
    static constexpr int32_t kLatencyText = 1006;
    static constexpr int32_t kDriverRunning = 1275;
    static constexpr int32_t kUsbReconnect = 1276;
    // One-shot timers.
    static constexpr int32_t kDriverTimer = 1001;
    static constexpr int32_t kBufferTimer = 1002;
    static constexpr int32_t kRateTimer = 1003;

    explicit ZvPageAudio(ZvAppPreferences* sheet);

    // The sheet's view operations on this page; each does nothing without the page's window.
    void addDriverName(const Zelvora::ZvString* name);
    void clearDriverNames();
    void selectDriver(const Zelvora::ZvString* name, int32_t driverType);
    void addSampleRate(const Zelvora::ZvNumber* rate);
    void clearSampleRates();
    void selectSampleRate(const Zelvora::ZvNumber* rate);
    void setBufferSize(const Zelvora::ZvNumber* frames, const Zelvora::ZvNumber* rate);
    void setBufferSizeRange(uint32_t minimum, uint32_t maximum, uint32_t step);

    // "%ld Samples (%0.1f ms)"; "%ld Samples" while the rate is 0.
    static Zelvora::ZvObjectPtr<Zelvora::ZvString> latencyText(uint32_t frames, uint32_t rate);
    uint32_t currentSampleRate() const noexcept { return currentRate_; }

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onSelectionChange(int32_t id) override;
    void onOneShot(int32_t timerId) override;
    void onDestroy() override;

private:
    // The slider moved: snapped to the step, then (`apply`) the size applied 500 ms later.
    void sliderMoved(bool snap, bool apply);
    void applyBufferSize();

    uint32_t currentRate_ = 0;
    int32_t step_ = 1;
    bool running_ = true;
};
