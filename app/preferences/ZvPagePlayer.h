// ZvPagePlayer: the "Player" tab: per deck, key scratch and the high-quality time stretcher;
// for all decks, the spin-up and spin-down times (1-90). Every change applies at once.
#pragma once

#include "app/preferences/ZvPreferencePage.h"

class ZvPagePlayer : public ZvPreferencePage
{
public:
    // Key scratch and high quality of decks 0, 1, 2.
    static constexpr int32_t kKeyScratch[3] = {1272, 1275, 1276};
    static constexpr int32_t kHighQuality[3] = {1279, 1280, 1281};
    // Each up-down with its buddy, as one spin control.
    static constexpr int32_t kSpinDown = 1273;
    static constexpr int32_t kSpinUp = 1277;

    explicit ZvPagePlayer(ZvAppPreferences* sheet);

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onScroll(int32_t id) override;
};
