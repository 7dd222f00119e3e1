// VinylSettingsModel: what the vinyl settings window shows and does, without widgets. It keeps
// the state of every control (keyed by the control ids the window's widgets carry as object
// names), fills and refreshes it from the driver's audio side, turns control changes into the
// audio side's setters and the saved preferences, and runs the 100 ms refresh of meters,
// readouts and level detection. Owned by the driver; GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ZvInputHost;

namespace Zelvora::Vinyl {

class ZvInputHardwareVinyl;
class ZvInputDriverVinyl;

namespace VinylControl {
// Per player n (deck n - 1).
inline constexpr int32_t kGroup[3] = {1129, 1130, 1131};
inline constexpr int32_t kMeterA[3] = {1085, 1087, 1089};
inline constexpr int32_t kMeterB[3] = {1086, 1088, 1090};
inline constexpr int32_t kSpeedReadout[3] = {1121, 1122, 1123};
inline constexpr int32_t kOn[3] = {1097, 1099, 1100};
inline constexpr int32_t kAbs[3] = {1104, 1105, 1106};
inline constexpr int32_t kAbsReadout[3] = {1124, 1125, 1126};
inline constexpr int32_t kForwardOnly[3] = {1132, 1133, 1134};
inline constexpr int32_t kInput[3] = {1083, 1092, 1093};
inline constexpr int32_t kPreAmp[3] = {1101, 1102, 1103};
inline constexpr int32_t kGain[3] = {1084, 1098, 1108};
inline constexpr int32_t kBalance[3] = {1095, 1107, 1109};
inline constexpr int32_t kThreshold[3] = {1096, 1113, 1115};
inline constexpr int32_t kThresholdReadout[3] = {1118, 1119, 1120};
inline constexpr int32_t kDetect[3] = {1110, 1114, 1116};
// For all decks.
inline constexpr int32_t kFormat = 1094;
inline constexpr int32_t kStart = 1111;
inline constexpr int32_t kStartReadout = 1128;
inline constexpr int32_t kSpeed = 1112;
inline constexpr int32_t kTurntableReadout = 1127;
inline constexpr int32_t kSpeed33 = 1117;
inline constexpr int32_t kSpeed45 = 1135;
inline constexpr int32_t kSize = 1091;

// Trackbar ranges: tenths of a dB, hundredths, tenths of a dB, seconds, tenths of an rpm.
inline constexpr int32_t kGainRange[2] = {-120, 120};
inline constexpr int32_t kBalanceRange[2] = {-100, 100};
inline constexpr int32_t kThresholdRange[2] = {-800, -300};
inline constexpr int32_t kStartRange[2] = {0, 600};
inline constexpr int32_t kSpeedRange[2] = {83, 583};
inline constexpr int32_t kSpeedStart = 333;
inline constexpr int32_t kSpeed33Position = 333;
inline constexpr int32_t kSpeed45Position = 450;
} // namespace VinylControl

inline constexpr const char* kVinylWindowTitle = "Torvex Vinyl input";
inline constexpr const char* kVinylNoInputsMessage =
    "Can not open vinyl dialog, selected soundcard does not have any inputs!";
inline constexpr int32_t kVinylRefreshMilliseconds = 100;

struct VinylDeckControls
{
    int32_t input = -1; // selected entry of the input list, -1 for none
    bool on = false;
    bool absEnabled = true;
    bool absChecked = false;
    bool forwardOnly = false;
    bool preAmp = false;
    int32_t gain = 0;
    int32_t balance = 0;
    int32_t threshold = -800;
    std::string thresholdText = "-80.0 db";
    int32_t meterA = 0;
    int32_t meterB = 0;
    std::string speedText = "0.00";
    std::string absoluteText = "0.00";
};

struct VinylDialogControls
{
    std::vector<std::string> inputEntries;
    std::vector<std::string> formatEntries;
    std::array<VinylDeckControls, 3> decks;
    int32_t format = -1; // selected entry of the vinyl type list
    int32_t speed = VinylControl::kSpeedStart;
    std::string speedText = "33.3 rpm";
    int32_t start = 0;
    std::string startText = "0.00 min";
    std::string sizeText = "<<";
};

// "VinylDlg": the window's top and left edges (under the crossed names) and the small layout.
struct VinylDialogPlacement
{
    std::optional<int32_t> top;
    std::optional<int32_t> left;
    bool small = false;
};

class VinylSettingsModel
{
public:
    explicit VinylSettingsModel(ZvInputDriverVinyl& driver);
    virtual ~VinylSettingsModel() = default;
    VinylSettingsModel(const VinylSettingsModel&) = delete;
    VinylSettingsModel& operator=(const VinylSettingsModel&) = delete;

    const VinylDialogControls& controls() const noexcept { return controls_; }
    bool smallLayout() const noexcept { return smallLayout_; }
    float detectedLevelDb(int32_t deck) const noexcept;
    void setDetectedLevelDb(int32_t deck, float dB) noexcept;

    // The input lists (the mixer's "Stereo" and "Not Connected" bus names, in its order) and
    // the thirteen vinyl types; the layout becomes large.
    void fillDialogLists();
    // Every control from the audio side's current state.
    void refreshDialog();
    // Meters, speed and absolute readouts; the level detection while the layout is large.
    void timerRefresh();
    // One step of the level detection: the detected level after `previous` with these levels.
    static float detectStep(float previous, float levelA, float levelB) noexcept;

    void onInputSelected(int32_t deck, int32_t entry);
    void onFormatSelected(int32_t entry);
    void onTimecodeCheck(int32_t deck, bool checked);
    void onAbsoluteCheck(int32_t deck, bool checked);
    void onPreAmpCheck(int32_t deck, bool checked);
    void onForwardOnlyCheck(int32_t deck, bool checked);
    // The threshold `x` dB, or the detected level when x is 0; saved when `detect`.
    void applyThreshold(int32_t deck, bool detect, float x);
    // A trackbar (by control id) moved to `pos`; saved when `save`.
    void onSlider(int32_t control, int32_t pos, bool save);
    // "33" or "45" (by control id): the speed trackbar moves there and the decks follow, saved.
    void onSpeedButton(int32_t control);
    // Flips the layout; the window resizes itself.
    void toggleSize();

    // The stored "VinylDlg"; absent keys stay empty.
    static VinylDialogPlacement storedPlacement();
    // Writes "VinylDlg" with the window's top and left edges and the layout.
    void storePlacement(int32_t top, int32_t left) const;

private:
    ZvInputHardwareVinyl* hardware() const noexcept;
    ZvInputHost* host() const noexcept;
    void scheduleVinylOn(int32_t deck, float value) const;
    void saveDecks() const;
    void showTurntableSpeed();
    void showStart(int32_t seconds);
    void showThreshold(int32_t deck, const std::string& text);
    std::vector<std::string> busNames() const;

    ZvInputDriverVinyl& driver_;
    VinylDialogControls controls_;
    bool smallLayout_ = false;
    std::array<float, 3> detectedLevelDb_{-80.0f, -80.0f, -80.0f};
};

} // namespace Zelvora::Vinyl
