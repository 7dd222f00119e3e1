// The built controller plug-ins, each loaded from its module file as the program loads it and
// driven through its simulated controller, against a host whose objects (the numbers of the
// decks' properties, tracks, the library's focus marks) this program's own foundation made: the
// module checks them with its own copy of the foundation's class records.
#include "app/ZvPlayerParameters.h"
#include "contract/ZvReadableTrack.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformHid.h"
#include "platform/PlatformMidi.h"
#include "plugins/dac3/Dac3HostIds.h"
#include "plugins/dac3/ZvInputDriverDac3.h"
#include "plugins/xp10/Xp10HostIds.h"
#include "plugins/xp10/ZvInputDriverXp10.h"
#include "tests/plugins/dac2/Dac2SimulatorFixture.h"
#include "tests/plugins/dac3/Dac3PanelFixture.h"
#include "tests/plugins/kit/ZvDenonDisplayDecoder.h"
#include "tests/plugins/kit/ZvEmptyTrackFields.h"
#include "tests/plugins/kit/ZvHidControllerNode.h"
#include "tests/plugins/kit/ZvDenonSimulator.h"
#include "tests/plugins/kit/ZvFakeInputHost.h"
#include "tests/plugins/kit/ZvLoadedModule.h"
#include "tests/plugins/kit/ZvModuleLoadingTest.h"
#include "tests/plugins/kit/ZvUserMapText.h"
#include "tests/plugins/modules/ModuleDriverFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::PluginTestKit;
using namespace ModulesTest;

namespace {

std::vector<ParameterWrite> writesOf(const ZvFakeControllerUnit& unit, uint32_t id)
{
    std::vector<ParameterWrite> found;
    for (const ParameterWrite& write : unit.writes())
        if (write.id == id)
            found.push_back(write);
    return found;
}

bool registered(const ZvFakeControllerUnit& unit, uint32_t id)
{
    for (const ListenerRegistration& registration : unit.listenerRegistrations())
        if (registration.id == id)
            return true;
    return false;
}

ZvObjectPtr<ZvObject> number(float value) { return ZvNumber::numberWithFloat(value, 2); }

// A cue list that knows its start positions (cue 0 the auto cue).
class ZvStartsCueList final : public ZvReadableCueList
{
public:
    explicit ZvStartsCueList(std::vector<int32_t> starts) : starts_(std::move(starts)) {}
    int32_t count() override { return int32_t(starts_.size()); }
    ZvObjectPtr<ZvNumber> startAt(int32_t index) override
    {
        return index >= 0 && index < count() ? ZvNumber::numberWithInt(starts_[size_t(index)]) : ZvObjectPtr<ZvNumber>();
    }
    ZvObjectPtr<ZvString> nameAt(int32_t) override { return ZvString::string(); }
    ZvObjectPtr<ZvNumber> lengthAt(int32_t) override { return ZvNumber::numberWithInt(0); }
    ZvObjectPtr<ZvNumber> typeAt(int32_t) override { return ZvNumber::numberWithInt(0); }

private:
    std::vector<int32_t> starts_;
};

// A track as the host hands it over: path, artist, title, an auto cue at 1.5 s and a cue list;
// every other field empty.
class ZvCuedTrack final : public ZvEmptyTrackFields<ZvReadableTrack>
{
public:
    ZvCuedTrack(const char* path, std::vector<int32_t> cues) : path_(path), cues_(std::move(cues)) {}
    ZvObjectPtr<ZvString> artist() override { return ZvString::stringWithUTF8String("Artist"); }
    ZvObjectPtr<ZvString> title() override { return ZvString::stringWithUTF8String("Title"); }
    ZvObjectPtr<ZvString> path() override { return ZvString::stringWithUTF8String(path_); }
    ZvObjectPtr<ZvNumber> autoCue() override { return ZvNumber::numberWithDouble(1500.0); }
    ZvObjectPtr<ZvReadableCueList> readableCues() override
    {
        return ZvObjectPtr<ZvReadableCueList>::adopt(new ZvStartsCueList(cues_));
    }

private:
    const char* path_;
    std::vector<int32_t> cues_;
};

// ---- Denon

constexpr char16_t kDenonPath[] = u"\\\\?\\usb#vid_154e&pid_5007#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class DenonModuleTest : public ModuleTest
{
protected:
    void TearDown() override
    {
        ModuleTest::TearDown();
        if (usbPaths)
            usbPaths(std::nullopt);
    }

    // One HC4500 found (the simulator answers its identity query while the start waits) and
    // its host events registered.
    void startOne()
    {
        ASSERT_NO_FATAL_FAILURE(load(DENON_MODULE_PATH));
        ASSERT_NO_FATAL_FAILURE(shareMidi(Platform::midiBackend()));
        using PathsSetter = void (*)(std::optional<std::vector<std::u16string>>);
        usbPaths = reinterpret_cast<PathsSetter>(module->internalSymbol(
            "Zelvora::Hid::ZvSetUsbDevicePathsForTesting(std::optional<std::vector<std::__cxx11::basic_string<char16_t, "
            "std::char_traits<char16_t>, std::allocator<char16_t> >, std::allocator<std::__cxx11::basic_string<char16_t, "
            "std::char_traits<char16_t>, std::allocator<char16_t> > > > >)"));
        ASSERT_NE(usbPaths, nullptr) << "the module's USB device list";
        usbPaths(std::vector<std::u16string>{kDenonPath});
        ASSERT_NO_FATAL_FAILURE(makeDriver());
        DenonSimulatedUnit unit;
        unit.inputName = "DN-HC4500";
        unit.model = 65;
        simulator.addUnit(unit);
        std::atomic<bool> discovering{true};
        std::thread answering([&] {
            while (discovering.load()) {
                simulator.answerQueries();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const bool started = driver->start(&host);
        discovering = false;
        answering.join();
        ASSERT_TRUE(started);
        ASSERT_TRUE(pumpUntil([&] { return registered(deck(0), PlayerProperty_NotifyToInputPlugins_LoadReady); }));
    }

    ZvDenonDisplayDecoder shown()
    {
        ZvDenonDisplayDecoder decoder(65);
        for (auto& message : simulator.timedReceived(0))
            decoder.feed(message.bytes);
        return decoder;
    }

    ZvDenonSimulator simulator;
    void (*usbPaths)(std::optional<std::vector<std::u16string>>) = nullptr;
};

// The deck's track as the host hands it over: artist and title on the display, and the hot-cue
// LEDs lit for the cues away from the auto cue (the cue reference).
TEST_F(DenonModuleTest, ShowsTheArtistTitleAndCuesOfTheHostsTrack)
{
    ASSERT_NO_FATAL_FAILURE(startOne());
    // The auto cue at 1.5 s of the fake mixer's 44100 Hz; cue 0 is the auto cue, cue 1 sits on
    // it, cue 2 a frame off.
    const int32_t reference = int32_t(1.5 * 44100.0) + 8192;
    auto track = ZvObjectPtr<ZvCuedTrack>::adopt(
        new ZvCuedTrack("/music/a.mp3", {reference, reference, reference + 1, 500000, 600000, 700000}));
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    deck(0).raiseProperty(PlayerProperty_NotifyToInputPlugins_LoadReady, 0, 0);
    const std::vector<std::optional<bool>> expected{false, true, true, true, true};
    EXPECT_TRUE(pumpUntil([&] {
        const ZvDenonDisplayDecoder display = shown();
        std::vector<std::optional<bool>> leds;
        for (int32_t cue = 0; cue < 5; ++cue)
            leds.push_back(display.led(0, 17 + 2 * cue));
        return display.line(0, 1) == "Artist" && display.line(0, 2) == "Title" && leds == expected;
    }, 30.0)) << "shows \"" << shown().line(0, 1) << "\" / \"" << shown().line(0, 2) << "\"";
}

// The EQ filter (type 5) switched on in the program before the unit's buttons were touched:
// its page shows the gain, and while Shift is held the bandwidth the jog then works.
class DenonFilterModuleTest : public DenonModuleTest
{
protected:
    static constexpr uint32_t kEq = 5;
    static constexpr uint8_t kShift = 54;
    static constexpr uint8_t kFilterButton = 20;
    static constexpr uint8_t kJog = 81;
    static constexpr int32_t kCountedInLed = 60;

    void startWithTheFilterOn()
    {
        ASSERT_NO_FATAL_FAILURE(startOne());
        deck(0).setValue(PlayerParameter_FilterType, 0, 0, float(kEq));
        deck(0).setValue(PlayerParameter_FilterAmplitude, 0, kEq, 3.0f);
        deck(0).setValue(PlayerParameter_FilterBandWidth, 0, kEq, 2.0f);
        deck(0).setValue(PlayerParameter_FilterFreqIdx, 0, kEq, 40.0f);
        deck(0).setValue(PlayerParameter_FilterWetLevel, 0, kEq, 0.5f);
        // The deck hears its buttons once it has counted in, which it shows with LED 60.
        ASSERT_TRUE(pumpUntil([&] { return shown().led(0, kCountedInLed) == true; }));
        // A message the deck ignores, as the first one it gets.
        send(0x80, 12);
        deck(0).clearRecords();
    }

    void send(uint8_t status, uint8_t data1, uint8_t data2 = 0x7F)
    {
        simulator.backend().deliverShort(0, uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16, 0);
    }

    std::vector<ParameterWrite> filterWrites(uint32_t id)
    {
        std::vector<ParameterWrite> found;
        for (const ParameterWrite& write : writesOf(deck(0), id))
            if (write.element == kEq)
                found.push_back(write);
        return found;
    }
};

TEST_F(DenonFilterModuleTest, ShiftShowsTheBandwidthOfTheEqFilterWhileHeld)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheFilterOn());
    deck(0).raiseParameter(PlayerParameter_FilterType, 0, 0, float(kEq));
    ASSERT_TRUE(pumpUntil([&] { return shown().line(0, 1) == "Filter: EQ" && shown().line(0, 2) == "Gain:3.0 db"; }))
        << "shows \"" << shown().line(0, 1) << "\" / \"" << shown().line(0, 2) << "\"";

    send(0x90, kShift);
    EXPECT_TRUE(pumpUntil([&] { return shown().line(0, 2) == "Bwidth 2.0"; }))
        << "shows \"" << shown().line(0, 2) << "\"";
    // The press hands the jog the frequency as it is.
    const auto frequency = filterWrites(PlayerParameter_FilterFreqIdx);
    ASSERT_EQ(frequency.size(), 1u);
    EXPECT_EQ(frequency[0].value, 40.0f);

    send(0x80, kShift);
    EXPECT_TRUE(pumpUntil([&] { return shown().line(0, 2) == "Gain:3.0 db"; }))
        << "shows \"" << shown().line(0, 2) << "\"";
    const auto wet = filterWrites(PlayerParameter_FilterWetLevel);
    ASSERT_EQ(wet.size(), 1u);
    EXPECT_EQ(wet[0].value, 0.5f);
}

TEST_F(DenonFilterModuleTest, TheJogWorksAFilterThatWasOnBeforeAnyButton)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheFilterOn());
    // Turned clockwise until the frequency steps up once.
    for (int turn = 0; turn < 200 && filterWrites(PlayerParameter_FilterFreqIdx).empty(); ++turn) {
        send(0xB0, kJog, 64 + 20);
        pumpUntil([] { return false; }, 0.005);
    }
    ASSERT_TRUE(pumpUntil([&] { return !filterWrites(PlayerParameter_FilterFreqIdx).empty(); }))
        << "the jog did not work the filter";
    const auto frequency = filterWrites(PlayerParameter_FilterFreqIdx);
    EXPECT_EQ(frequency[0].value, 41.0f);
}

TEST_F(DenonFilterModuleTest, TheFirstFilterButtonPressSwitchesAFilterThatWasOnOff)
{
    ASSERT_NO_FATAL_FAILURE(startWithTheFilterOn());
    send(0x90, kFilterButton);
    send(0x80, kFilterButton);
    EXPECT_TRUE(pumpUntil([&] { return !writesOf(deck(0), PlayerParameter_FilterType).empty(); }));
    const auto type = writesOf(deck(0), PlayerParameter_FilterType);
    ASSERT_EQ(type.size(), 1u) << "the first press switches the filter off";
    EXPECT_EQ(type[0].value, 0.0f);
}

// ---- Vesk1 and DAC-2

// A packet of the controller: a button's data1 with 0x40 pressed, 0x00 released.
std::vector<uint8_t> dac2Button(uint8_t data1, bool pressed) { return {0x90, data1, uint8_t(pressed ? 0x40 : 0x00), 0x7F}; }

constexpr uint8_t kDac2Sync = 0x52;
constexpr uint8_t kDac2Shift = 0x55;
constexpr uint8_t kDac2Load = 0x5B;

class Dac2ModuleTest : public ModuleTest
{
protected:
    void TearDown() override
    {
        ModuleTest::TearDown();
        if (portList)
            portList(nullptr);
    }

    // One DAC-2 behind a pseudo-terminal, the only serial port the module's driver sees; its
    // unit has asked the controller for its state.
    void startOne()
    {
        ASSERT_NO_FATAL_FAILURE(load(DAC2_MODULE_PATH));
        using PortsSetter = void (*)(const ZvArray*);
        portList = reinterpret_cast<PortsSetter>(
            module->internalSymbol("Zelvora::SerialPort::ZvSerialPort::overrideAvailablePorts(Zelvora::ZvArray const*)"));
        ASSERT_NE(portList, nullptr) << "the module's serial port list";
        // The port's name made as the module's own port list makes it, by its own foundation.
        using TextMaker = ZvObjectPtr<ZvString> (*)(const char*);
        auto moduleText =
            reinterpret_cast<TextMaker>(module->internalSymbol("Zelvora::ZvString::stringWithUTF8String(char const*)"));
        ASSERT_NE(moduleText, nullptr);
        simulator = std::make_unique<Dac2Simulator>();
        ZvObjectPtr<ZvMutableArray> ports = ZvMutableArray::arrayWithCapacity(1);
        ports->addObject(moduleText(simulator->portName()->UTF8String()).get());
        portList(ports.get());
        ASSERT_NO_FATAL_FAILURE(makeDriver());
        ASSERT_TRUE(driver->start(&host));
        ASSERT_TRUE(simulator->waitForIdentityRequests(2));
        ASSERT_TRUE(pumpUntil([&] { return registered(deck(0), PlayerProperty_EstimtedTrackLength); }));
    }

    std::unique_ptr<Dac2Simulator> simulator;
    void (*portList)(const ZvArray*) = nullptr;
};

TEST_F(Dac2ModuleTest, SyncReleaseMatchesTheTempoToTheHostsTrackTempo)
{
    ASSERT_NO_FATAL_FAILURE(startOne());
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, 0.0f);
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, number(120.0f).get());
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 126.0f);
    simulator->send(dac2Button(kDac2Sync, true));
    simulator->send(dac2Button(kDac2Sync, false));
    ASSERT_TRUE(pumpUntil([&] { return !writesOf(deck(0), PlayerParameter_Pitch).empty(); }))
        << "the track's tempo, a number of the host, was not read";
    const auto pitch = writesOf(deck(0), PlayerParameter_Pitch);
    ASSERT_EQ(pitch.size(), 1u);
    EXPECT_FLOAT_EQ(pitch[0].value, 126.0f / 120.0f);
}

// Either track-length property sets the length the remaining time counts down from: 100.1 s of
// frames at 44.1 kHz show 01:40 and 75.1 s 01:15 (registers 2-5: minute tens, minutes, second
// tens, seconds).
TEST_F(Dac2ModuleTest, TrackLengthPropertiesReachTheRemainingTime)
{
    ASSERT_NO_FATAL_FAILURE(startOne());
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvString::stringWithWideChars(u"track").get());
    deck(0).raiseProperty(PlayerProperty_Track, 0, 0);
    // Shift and load: the remaining time.
    simulator->send(dac2Button(kDac2Shift, true));
    simulator->send(dac2Button(kDac2Load, true));
    simulator->send(dac2Button(kDac2Load, false));
    simulator->send(dac2Button(kDac2Shift, false));
    const struct
    {
        uint32_t property;
        float frames;
        std::array<int, 4> digits;
    } cases[] = {
        {PlayerProperty_DetectedTrackLength, 4414410.0f, {0, 1, 4, 0}},
        {PlayerProperty_EstimtedTrackLength, 3311910.0f, {0, 1, 1, 5}},
    };
    for (const auto& entry : cases) {
        deck(0).setPropertyValue(entry.property, 0, 0, number(entry.frames).get());
        deck(0).raiseProperty(entry.property, 0, 0);
        const auto shown = [&] {
            return std::array<int, 4>{simulator->registerValue(2), simulator->registerValue(3),
                                      simulator->registerValue(4), simulator->registerValue(5)};
        };
        EXPECT_TRUE(pumpUntil([&] { return shown() == entry.digits; }))
            << entry.property << ": shows " << shown()[0] << shown()[1] << ":" << shown()[2] << shown()[3];
    }
}

// ---- User maps

// A map of the MIDI controller "Test Pad" whose start reads a number and a track of deck 1 and
// reports what it read to the library's property 67023.
std::string readingMap()
{
    MapHeader header;
    header.name = "Test Pad";
    return mapText(header, R"(function OnAppStart(id)
  local bpm = InputLib.GetProperty(0, 66016, 0, 0)
  local track = InputLib.GetProperty(0, 66000, 0, 0)
  local seen = tostring(bpm)
  if type(track) == "table" then
    seen = seen .. "|" .. track.Artist .. "|" .. track.Title .. "|" .. track.Path .. "|" .. track.NumCues .. "|"
      .. track.CuePosInMSec[3]
  else
    seen = seen .. "|" .. type(track)
  end
  InputLib.SetProperty(3, 67023, 0, 0, seen)
end
InputLib.Init({[zvx.OnAppStart] = "OnAppStart"}))");
}

TEST_F(ModuleTest, UserMapReadsTheHostsNumberAndTrack)
{
    namespace fs = std::filesystem;
    const fs::path maps = fs::path(Platform::localApplicationDataFolder()) / "Zelvora/Torvex/CtrlMapsV108";
    fs::create_directories(maps);
    std::ofstream(maps / "pad.lua", std::ios::binary) << readingMap();
    auto midi = std::make_shared<Platform::FakeMidiBackend>();
    midi->addSource("Test Pad");
    midi->addDestination("Test Pad");
    ASSERT_NO_FATAL_FAILURE(load(USERINPUT_MODULE_PATH));
    ASSERT_NO_FATAL_FAILURE(shareMidi(midi));
    ASSERT_NO_FATAL_FAILURE(makeDriver());

    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, ZvNumber::numberWithInt(125).get());
    // Cue 2 one second after the track's start.
    auto track = ZvObjectPtr<ZvCuedTrack>::adopt(new ZvCuedTrack("/music/b.mp3", {8192, 8192, 8192 + 44100}));
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    ASSERT_TRUE(driver->start(&host));
    ASSERT_TRUE(pumpUntil([&] { return !library().propertySets().empty(); }));
    const PropertySet report = library().propertySets().front();
    EXPECT_EQ(report.id, 67023u);
    ASSERT_TRUE(report.value);
    const auto* text = static_cast<const ZvString*>(report.value.get());
    EXPECT_EQ(std::u16string(text->wideChars(), text->length()), u"125|Artist|Title|/music/b.mp3|3|1000");
}

// A HID controller plug-in's module with the test's in-memory HID devices as its back end, the
// fake host and a driver from the module's export.
class HidModuleTest : public ModuleTest
{
protected:
    void loadWithHid(const char* path)
    {
        ASSERT_NO_FATAL_FAILURE(load(path));
        ASSERT_NO_FATAL_FAILURE(shareHid(&hid));
        ASSERT_NO_FATAL_FAILURE(makeDriver());
    }

    std::string addDevice(uint16_t vendor, uint16_t product, std::vector<uint8_t> descriptor)
    {
        return addHidController(hid, vendor, product, std::move(descriptor));
    }

    Platform::HidFakeBackend hid;
    std::string node;
};

// ---- DAC3

class Dac3ModuleTest : public HidModuleTest
{
protected:
    // One DAC3, its unit listening to the decks' track lengths.
    void startOne()
    {
        ASSERT_NO_FATAL_FAILURE(loadWithHid(DAC3_MODULE_PATH));
        node = addDevice(Dac3::kVendorId, Dac3::kProductId, Dac3Test::dac3Descriptor());
        ASSERT_TRUE(driver->start(&host));
        ASSERT_TRUE(pumpUntil([&] { return registered(deck(0), PlayerProperty_EstimtedTrackLength); }));
        hid.queueReport(node, Dac3Test::inputReport(Dac3Test::idleState()));
    }

    // Deck 1's button of control byte 1 pressed and released.
    void tap(uint8_t mask)
    {
        auto state = Dac3Test::idleState();
        state[0] = uint8_t(0xFF & ~mask);
        hid.queueReport(node, Dac3Test::inputReport(state));
        hid.queueReport(node, Dac3Test::inputReport(Dac3Test::idleState()));
    }

    Dac3Test::Dac3Panel panel() const
    {
        Dac3Test::Dac3Panel shown;
        shown.apply(hid.writes(node));
        return shown;
    }
};

constexpr uint8_t kDac3SyncMask = 0x20;
constexpr uint8_t kDac3TimeMask = 0x02;

TEST_F(Dac3ModuleTest, SyncTapMatchesTheTempoToTheHostsTrackTempo)
{
    ASSERT_NO_FATAL_FAILURE(startOne());
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, 0.0f);
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, number(120.0f).get());
    master().setValue(MasterParameter_BpmPlayer, 0, 1, 126.0f);
    tap(kDac3SyncMask);
    ASSERT_TRUE(pumpUntil([&] { return !writesOf(deck(0), PlayerParameter_Pitch).empty(); }))
        << "the track's tempo, a number of the host, was not read";
    const auto pitch = writesOf(deck(0), PlayerParameter_Pitch);
    ASSERT_EQ(pitch.size(), 1u);
    EXPECT_FLOAT_EQ(pitch[0].value, 126.0f / 120.0f);
    ASSERT_FALSE(writesOf(deck(0), PlayerParameter_SyncToMaster).empty());
    EXPECT_EQ(writesOf(deck(0), PlayerParameter_SyncToMaster)[0].value, 0.0f);
}

// Either track-length property sets the length the remaining time counts down from: at position
// 0 of a 44.1 kHz deck, 100.1 s of frames show 1:40 and 75.1 s 1:15.
TEST_F(Dac3ModuleTest, TrackLengthPropertiesReachTheRemainingTime)
{
    ASSERT_NO_FATAL_FAILURE(startOne());
    tap(kDac3TimeMask);  // the remaining time
    deck(0).setPropertyValue(PlayerProperty_Track, 0, 0, ZvString::stringWithWideChars(u"track").get());
    deck(0).raiseProperty(PlayerProperty_Track, 0, 0);
    const struct
    {
        uint32_t property;
        float frames;
        int minutes;
        int seconds;
    } cases[] = {
        {PlayerProperty_DetectedTrackLength, 4414410.0f, 0x01, 0x40},
        {PlayerProperty_EstimtedTrackLength, 3311910.0f, 0x01, 0x15},
    };
    for (const auto& entry : cases) {
        deck(0).setPropertyValue(entry.property, 0, 0, number(entry.frames).get());
        deck(0).raiseProperty(entry.property, 0, 0);
        EXPECT_TRUE(pumpUntil([&] {
            const Dac3Test::Dac3Side side = panel().sides[0];
            return side.digits[Dac3Test::minutes] == entry.minutes && side.digits[Dac3Test::seconds] == entry.seconds;
        })) << entry.property << ": shows " << std::hex << panel().sides[0].digits[Dac3Test::minutes] << ":"
            << panel().sides[0].digits[Dac3Test::seconds];
    }
}

// ---- XP10

// The XP10's 10-byte input block: jog marker and counter, the fader, three button bytes.
std::vector<uint8_t> xp10Block(uint8_t buttons6, uint8_t buttons7)
{
    return {0, 0, 0, 0, 0, 0, buttons6, buttons7, 0, 0};
}

std::vector<uint8_t> xp10Descriptor()
{
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF,
            0x00, 0x75, 0x08, 0x95, 0x0A, 0x81, 0x02, 0xC0};
}

class Xp10ModuleTest : public HidModuleTest
{
protected:
    // One XP10, its unit accepting blocks once it has marked its deck in the library.
    void startOne()
    {
        ASSERT_NO_FATAL_FAILURE(loadWithHid(XP10_MODULE_PATH));
        node = addDevice(Xp10::kVendorId, Xp10::kProductId, xp10Descriptor());
        ASSERT_TRUE(driver->start(&host));
        // The unit marks its first deck from its own thread: one write per deck element, then
        // its own bit. The test reads the marks only once the whole of it has come through.
        ASSERT_TRUE(pumpUntil([&] { return library().propertySets().size() >= kFocusWrites; }));
    }

    static constexpr size_t kFocusWrites = 5;

    std::optional<uint32_t> focus(uint32_t element)
    {
        ZvObjectPtr<ZvObject> value;
        library().getProperty(value, LibraryProperty_PlayerFocusColor, 0, element);
        if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
            return std::nullopt;
        return static_cast<ZvNumber*>(value.get())->unsignedIntValue();
    }
};

TEST_F(Xp10ModuleTest, SyncReleaseMatchesTheTempoToTheHostsTrackTempo)
{
    ASSERT_NO_FATAL_FAILURE(startOne());
    deck(0).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BpmIdInMaster, 0, 0, 1.0f);
    deck(0).setValue(PlayerParameter_BasePitch, 0, 0, 1.0f);
    deck(0).setPropertyValue(PlayerProperty_Bpm, 0, 0, number(125.0f).get());
    master().setValue(MasterParameter_BpmPlayer, 0, 0, 130.0f);
    hid.queueReport(node, xp10Block(0, 0x01));  // sync pressed
    hid.queueReport(node, xp10Block(0, 0x00));
    ASSERT_TRUE(pumpUntil([&] { return !writesOf(deck(0), PlayerParameter_Pitch).empty(); }))
        << "the track's tempo, a number of the host, was not read";
    const auto pitch = writesOf(deck(0), PlayerParameter_Pitch);
    ASSERT_EQ(pitch.size(), 1u);
    EXPECT_FLOAT_EQ(pitch[0].value, 130.0f / 125.0f);
}

// The library's focus array holds one bit per unit or plug-in that drives a deck: choosing a deck
// moves this unit's bit (bit 0) and keeps the marks the host's side set for others.
TEST_F(Xp10ModuleTest, DeckSelectMovesItsFocusMarkAndKeepsTheOthers)
{
    library().setPropertyValue(LibraryProperty_PlayerFocusColor, 0, 0, ZvNumber::numberWithUnsignedInt(0x8).get());
    library().setPropertyValue(LibraryProperty_PlayerFocusColor, 0, 1, ZvNumber::numberWithUnsignedInt(0x4).get());
    ASSERT_NO_FATAL_FAILURE(startOne());
    EXPECT_EQ(focus(0), 0x9u) << "its own mark on its first deck, beside another unit's";
    EXPECT_EQ(focus(1), 0x4u);
    const size_t before = library().propertySets().size();
    hid.queueReport(node, xp10Block(0x10, 0));  // deck select: deck 3
    ASSERT_TRUE(pumpUntil([&] { return library().propertySets().size() >= before + kFocusWrites; }));
    const std::array<uint32_t, 4> expected{0x8, 0x4, 0x1, 0x0};
    for (uint32_t element = 0; element < expected.size(); ++element)
        EXPECT_EQ(focus(element).value_or(0), expected[element]) << "element " << element;
}

} // namespace
