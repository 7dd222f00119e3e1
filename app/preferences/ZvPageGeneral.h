// ZvPageGeneral: the "General" tab: the library's scanner, tag writing, track log, autoplay and
// playlist switches and the mixer's volume compensation. Every change applies at once.
#pragma once

#include "app/preferences/ZvPreferencePage.h"

class ZvPageGeneral : public ZvPreferencePage
{
public:
    static constexpr int32_t kScanner = 1218;
    static constexpr int32_t kWriteTags = 1219;
    static constexpr int32_t kVolumeCompensation = 1220;
    static constexpr int32_t kDeleteFromWaitlist = 1221;
    static constexpr int32_t kNextLoadsFocused = 1225;
    static constexpr int32_t kTrackLog = 1224;
    static constexpr int32_t kAutoplayViewMode = 1226;
    static constexpr int32_t kMatchInAutoplayOnly = 1275;
    static constexpr int32_t kSortPlaylists = 1309;
    static constexpr int32_t kClearLog = 1277;
    static constexpr int32_t kFadeOutLength = 1283;
    static constexpr int32_t kMixEndSeconds = 1284;
    static constexpr int32_t kMatchPercent = 1285;
    // The repeat-time up-down with its buddy, as one spin control.
    static constexpr int32_t kRepeatTime = 1310;

    explicit ZvPageGeneral(ZvAppPreferences* sheet);
    // Check box `which` 0-8; any other value means the scanner's box.
    void setOption(bool on, int32_t which);

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onSelectionChange(int32_t id) override;
    void onScroll(int32_t id) override;

private:
    void selectNumber(int32_t list, uint32_t property);
};
