// Hands one deck player's waveform reports ("ZvWaveDataClear", "ZvWaveDataAdd",
// "ZvWaveDataCompleted") to a wave panel on the posting thread, as the deck controller's
// refresh will; for the picture and the benchmark, which show loaded decks.
#pragma once

#include "app/panels/ZvViewWave.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace PanelTest {

// Hands one deck player's waveform reports to its wave panel, on the posting thread.
class WaveFeed final : public Zelvora::ZvNotificationObserver
{
public:
    // `frames`: the track's length, which the overview gets on each clear.
    WaveFeed(Zelvora::ZvObject* player, ZvViewWave* panel, int32_t frames) : panel_(panel), frames_(frames)
    {
        for (const char* name : {"ZvWaveDataClear", "ZvWaveDataAdd", "ZvWaveDataCompleted"})
            Zelvora::ZvNotificationCenter::defaultCenter()->addObserver(this, Zelvora::ZvString::stringWithUTF8String(name).get(),
                                                              player);
    }
    ~WaveFeed() override { Zelvora::ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }

    void handleNotification(Zelvora::ZvNotification* notification) override
    {
        const std::string name = notification->name()->UTF8String();
        if (name == "ZvWaveDataClear") {
            panel_->clearWaveform();
            panel_->setOverviewLength(frames_);
            return;
        }
        Zelvora::ZvDictionary* info = notification->userInfo();
        auto* data = info ? dynamic_cast<Zelvora::ZvData*>(info->objectForKey(Zelvora::ZvString::stringWithUTF8String("ZvDataKey").get()))
                          : nullptr;
        auto* number = info ? dynamic_cast<Zelvora::ZvNumber*>(
                                  info->objectForKey(Zelvora::ZvString::stringWithUTF8String("NumberKey").get()))
                            : nullptr;
        if (!data || !number)
            return;
        if (name == "ZvWaveDataAdd")
            panel_->appendWaveform(data, nullptr, number->floatValue());
        else {
            panel_->completeWaveform(data, nullptr, number->floatValue());
            completed = true;
        }
    }

    std::atomic<bool> completed{false};

private:
    ZvViewWave* panel_;
    int32_t frames_;
};

} // namespace PanelTest
