// The wizard's first step on real map files: the map list, selecting, creating, deleting,
// importing and exporting maps, choosing the device, the header's switches, configurations,
// data filters and sensitivity, and what Close leaves behind.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/ZvUserText.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;
using namespace WizardTest;
namespace fs = std::filesystem;

namespace {

// Runs step 0 against map files in the driver's map folder. A test usually writes its maps first,
// then opens the wizard, picks entries or clicks controls by their numbers, and compares three
// places that must agree: the page, the wizard's state with the running instances, and the header
// read back from disk. Message boxes collect in shown, while answers and names hold the replies
// given to questions and prompts, so they are filled before the click that asks.
class WizardStep1Test : public WizardFixture
{
protected:
    // Sets just the name and leaves the type at MapHeader's default, which the tests below rely on
    // being a MIDI map.
    static MapHeader midiHeader(const std::string& name)
    {
        MapHeader header;
        header.name = name;
        return header;
    }
    static MapHeader hidHeader(const std::string& name)
    {
        MapHeader header;
        header.type = "ControllerInputHid";
        header.name = name;
        return header;
    }
    // A map whose header also holds the control settings (as the template writes them).
    static std::string fullMapText(const MapHeader& header, const std::string& body)
    {
        std::string text = mapText(header, body);
        std::string settings;
        for (const char* key : {"ButtonInverted", "KnobConfig", "PanKnobConfig", "SwitchConfig", "RotaryConfig",
                                "SliderConfig", "SliderWithCenterConfig", "JogwheelConfig"})
            settings += std::string("-- ") + key + ":0\r\n";
        // The settings go in ahead of the end marker so that they belong to the header. The marker
        // has to be present: with npos as the position, insert throws.
        text.insert(text.find("-- [Header end]"), settings);
        return text;
    }
    std::string mapPath(const std::string& fileName) const
    {
        return ZvInputDriverUser::mapFolderPath() + "/" + fileName;
    }
    // Parses the file afresh on each call, so the result is a snapshot; a test that changes the
    // map again has to call it again. A failed read is reported with the file's name but does not
    // end the test.
    ZvMapHeader headerOf(const std::string& fileName) const
    {
        ZvMapHeader header;
        EXPECT_TRUE(readMapHeader(stringFromUtf8(mapPath(fileName)).get(), header)) << fileName;
        return header;
    }
    // The path of the map the wizard is working on, with its real extension; it is empty when no
    // map is selected.
    std::string generatorPath() { return utf8Of(wizard->state().generator->filePath().get()); }
    QString current(int32_t step, int32_t id) { return control<QComboBox>(step, id)->currentText(); }
};

TEST_F(WizardStep1Test, TheMapListShowsReadableMapsAndKeepsTheirFiles)
{
    writeMap("x.txt", mapText(midiHeader("Pad"), ""));
    writeMap("junk.lua", "-- no header at all\r\n");
    writeMap("Drums2.lua", mapText(midiHeader("Pad"), ""));
    writeMap("drums.lua", mapText(midiHeader("Pad"), ""));
    openWizard();
    // Names lose their extension and junk.lua is left out for want of a header. Drums2 precedes
    // drums because the order is case-sensitive, upper case first.
    EXPECT_EQ(items(0, 1100), (QStringList{"<None selected>", "Drums2", "drums", "x"}));

    // A map listed as x opens from x.txt.
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("x")));
    EXPECT_EQ(generatorPath(), mapPath("x.txt"));
    EXPECT_TRUE(shown.empty());

    // drums stays drums through a refill, though Drums2 comes first and begins with it.
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("drums")));
    // Changing the data type refills the map list. Finding the old entry again by a caseless
    // prefix would land on Drums2, so the match has to be on the whole name.
    ASSERT_TRUE(choose(0, 1111, QStringLiteral("Knob")));
    EXPECT_EQ(current(0, 1100), QStringLiteral("drums"));
    EXPECT_EQ(generatorPath(), mapPath("drums.lua"));
}

TEST_F(WizardStep1Test, SelectingAMidiMapPicksItsPortStartsItAndPassesItsFilters)
{
    // The port is there before the wizard opens, and the maps name it "02 USB MIDI": the leading
    // number must not keep them from finding "USB MIDI".
    midi->addSource("USB MIDI");
    midi->addDestination("USB MIDI");
    const struct
    {
        const char* filter;
        // The text is read as pairs of byte index and range. "3,10,7" gives (3,10) and drops the
        // unpaired 7, "300,5" has its index limited to 255, and "4,-2" is dropped for its negative
        // range.
        std::vector<std::pair<int32_t, int32_t>> filters;
    } cases[] = {{"3,10,7", {{3, 10}}}, {"300,5", {{255, 5}}}, {"0", {}}, {"4,-2", {}}};
    int32_t n = 0;
    for (const auto& c : cases) {
        MapHeader header = midiHeader("02 USB MIDI");
        header.dataFilter = c.filter;
        writeMap("pad" + std::to_string(n++) + ".lua", mapText(header, recordingBody()));
    }
    openWizard();
    // Counts from 0 again so that each case picks the file written for it in the loop above, pad0
    // to pad3.
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        ASSERT_TRUE(choose(0, 1100, QStringLiteral("pad%1").arg(n++)));
        EXPECT_EQ(current(0, 1114), QStringLiteral("(Midi) USB MIDI"));
        // Still one after moving from one map to the next, so the previous map's instance has been
        // stopped and not left beside the new one.
        ASSERT_EQ(driver->instanceCount(), 1u);
        std::vector<std::pair<int32_t, int32_t>> filters;
        for (const ZvDataFilter& filter : instance(0).dataFilters()) filters.emplace_back(filter.byteIndex, filter.range);
        EXPECT_EQ(filters, c.filters);
        for (int32_t id : {1123, 1118, 1114, 1124, 1121, 1122})
            EXPECT_TRUE(control<QWidget>(0, id)->isEnabled()) << id;
        EXPECT_TRUE(control<QCheckBox>(0, 1124)->isChecked());
        EXPECT_FALSE(control<QWidget>(0, 1133)->isHidden()); // MIDI omni is a MIDI map's
        EXPECT_TRUE(control<QWidget>(0, 1129)->isHidden());  // data filters are a HID map's
    }

    // No map: the instances stop, the lists empty, no message.
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("<None selected>")));
    EXPECT_EQ(driver->instanceCount(), 0u);
    EXPECT_TRUE(generatorPath().empty());
    EXPECT_FALSE(control<QWidget>(0, 1123)->isEnabled());
    EXPECT_TRUE(shown.empty());
}

TEST_F(WizardStep1Test, AMapThatCannotBeOpenedIsReportedAndDeselected)
{
    writeMap("gone.lua", mapText(midiHeader("Pad"), ""));
    openWizard();
    // Removed after the list was built, so the entry can still be chosen and the failure comes
    // from opening the file.
    fs::remove(mapPath("gone.lua"));
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("gone")));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error!");
    EXPECT_EQ(shown[0].text, "Could not open controller filename.");
    EXPECT_EQ(shown[0].owner, wizard->frame());
    // Index 0 is the "<None selected>" entry; the page must not go on naming a map that it could
    // not open.
    EXPECT_EQ(control<QComboBox>(0, 1100)->currentIndex(), 0);
    EXPECT_EQ(wizard->state().selectedInputType, ZvMapTypeNone);
}

TEST_F(WizardStep1Test, TheConfigurationsFollowTheDataTypeAndTheMapsType)
{
    // These maps need the full set of control settings, because a chosen configuration is written
    // to one of those header fields further down.
    writeMap("midi.lua", fullMapText(midiHeader("Pad"), ""));
    writeMap("hid.lua", fullMapText(hidHeader("Deck"), ""));
    openWizard();
    const struct
    {
        const char* map;
        const char* dataType;
        QStringList configurations;
    } cases[] = {
        {"hid", "Jogwheel", {"Normal", "Reversed", "Normal (Dir,8Bit)", "Reversed (Dir,8Bit)", "Normal (8Bit,Dir)",
                             "Reversed (8Bit,Dir)"}},
        {"midi", "Jogwheel", {"Normal", "Reversed"}},
        {"midi", "Slider", {"Normal (14bit)", "Reversed (14bit)", "Normal (7bit)", "Reversed (7bit)"}},
        {"hid", "Slider", {"Normal", "Reversed"}},
        {"midi", "Button", {"Normal", "Inverted"}},
        {"hid", "Knob", {"Normal", "Reversed"}},
    };
    // The order of the cases changes now the map alone, now the data type alone, now both: from
    // hid to midi under Jogwheel only the map differs, and from Jogwheel to Slider under midi only
    // the data type.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.map << " " << c.dataType);
        ASSERT_TRUE(choose(0, 1100, QString::fromUtf8(c.map)));
        ASSERT_TRUE(choose(0, 1111, QString::fromUtf8(c.dataType)));
        EXPECT_EQ(items(0, 1112), c.configurations);
        EXPECT_EQ(wizard->state().dataType, control<QComboBox>(0, 1111)->currentIndex());
    }
    // A configuration goes to the header field of its data type.
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("midi")));
    ASSERT_TRUE(choose(0, 1111, QStringLiteral("Slider")));
    ASSERT_TRUE(choose(0, 1112, QStringLiteral("Reversed (7bit)")));
    // The stored number is the entry's position: "Reversed (7bit)" is the fourth of the four MIDI
    // slider entries, hence 3.
    EXPECT_EQ(headerOf("midi.lua").SliderConfig, 3);
    EXPECT_EQ(headerOf("midi.lua").KnobConfig, 0);
    EXPECT_EQ(current(0, 1112), QStringLiteral("Reversed (7bit)"));
}

TEST_F(WizardStep1Test, NewMapsAskBeforeReplacingAFileAndRefuseUnsafeNames)
{
    // Begins with the name used below, so creating Test also shows that a longer name beside it
    // does not count as the same file.
    writeMap("Test2.lua", mapText(midiHeader("Pad"), ""));
    openWizard();
    const struct
    {
        const char* name;
        // "test" is asked about although the file is Test.lua, so the comparison ignores case.
        std::optional<bool> answer; // the question's answer; none: no question is asked
        const char* error;          // the error shown, if any
        bool made;
    } cases[] = {
        {"a/b", std::nullopt, "Invalid character in name.", false},
        {"..", std::nullopt, "Invalid character in name.", false},
        {"tab\there", std::nullopt, "Invalid character in name.", false},
        {"Test", std::nullopt, nullptr, true},
        {"test", false, nullptr, false},
        {"Broken", true, nullptr, true}, // on disk, unreadable, so not listed: still asked
    };
    writeMap("Broken.lua", "-- not a map\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        names.push_back(QString::fromUtf8(c.name));
        // An answer is queued just for the cases that expect a question, so none is left over for
        // a later case.
        if (c.answer) answers.push_back(*c.answer);
        // Kept for the refused cases, which must leave Test.lua as it was; for the others the text
        // is not compared.
        const std::string before = c.made ? "" : mapFile("Test.lua");
        click(0, 1116);
        // Looks through all the boxes instead of the last one, since another may be shown after
        // the question.
        const bool asked = std::any_of(shown.begin(), shown.end(), [](const Box& box) {
            return box.kind == ZvMessageBoxKind::question && box.text == "Filename already exists, overwrite? ";
        });
        EXPECT_EQ(asked, c.answer.has_value());
        if (c.error) {
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back().text, c.error);
        }
        if (c.made) {
            const QString name = QString::fromUtf8(c.name);
            EXPECT_EQ(current(0, 1100), name);
            EXPECT_EQ(generatorPath(), mapPath(std::string(c.name) + ".lua"));
            // Exactly one entry: replacing Broken.lua must not list it twice, nor may a refill
            // repeat a new name.
            EXPECT_EQ(items(0, 1100).count(name), 1);
        } else {
            EXPECT_EQ(mapFile("Test.lua"), before);
        }
    }
    // "a/b" taken as a path would have made a folder named a inside the map folder.
    EXPECT_FALSE(fs::exists(ZvInputDriverUser::mapFolderPath() + "/a"));
    // The new map is a readable map of no input type yet.
    EXPECT_TRUE(control<QCheckBox>(0, 1124)->isEnabled());
}

TEST_F(WizardStep1Test, DeletingAMapAsksFirstAndLeavesNothingSelected)
{
    writeMap("pad.lua", mapText(midiHeader("Pad"), ""));
    openWizard();
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("pad")));
    answers = {false};
    click(0, 1123);
    EXPECT_TRUE(fs::exists(mapPath("pad.lua")));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "Delete map file ?");
    // The question belongs to the step's page, unlike the failed opening above, whose box belongs
    // to the frame.
    EXPECT_EQ(shown.back().owner, page(0));

    answers = {true};
    click(0, 1123);
    EXPECT_FALSE(fs::exists(mapPath("pad.lua")));
    EXPECT_EQ(items(0, 1100), QStringList{"<None selected>"});
    EXPECT_FALSE(control<QWidget>(0, 1123)->isEnabled());
    // Nothing reads the deleted map any more.
    ASSERT_TRUE(choose(0, 1111, QStringLiteral("Knob")));
    // Changing the data type works on the selected map, so a path still held after the deletion
    // could bring the file back here.
    EXPECT_FALSE(fs::exists(mapPath("pad.lua")));
}

TEST_F(WizardStep1Test, ImportCountsReadableMapsAndNeverLosesAMapCopiedOntoItself)
{
    // A sibling of the map folder, so the files made there do not show up in the map list by
    // themselves.
    const fs::path outside = fs::path(ZvInputDriverUser::mapFolderPath()).parent_path() / "outside";
    fs::create_directories(outside);
    // Returns the full path, as a file dialog would. The stream is a temporary, closed at the end
    // of its statement, so the file is complete before its path is handed out; binary mode keeps
    // the line ends as given.
    auto writeOutside = [&](const std::string& name, const std::string& text) {
        std::ofstream(outside / name, std::ios::binary) << text;
        return QString::fromStdString((outside / name).string());
    };
    const std::string kept = mapText(midiHeader("Kept"), "-- kept body");
    writeMap("kept.lua", kept);
    openWizard();
    const QStringList files{writeOutside("one.lua", mapText(midiHeader("One"), "")),
                            writeOutside("bad.lua", "-- no header\r\n"),
                            writeOutside("two.lua", mapText(midiHeader("Two"), ""))};
    // The first function stands in for the import dialog and the second for the export dialog; the
    // one a step does not use is left empty.
    wizard->setFileDialogs({[&](QWidget*) { return files; }, {}});
    click(0, 1117);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().caption, "Map Import");
    // Three files were chosen but bad.lua has no header, so it is neither counted nor, as checked
    // below, left in the map folder.
    EXPECT_EQ(shown.back().text, "Import completed, 2 new map(s) added.");
    EXPECT_EQ(items(0, 1100), (QStringList{"<None selected>", "kept", "one", "two"}));
    EXPECT_FALSE(fs::exists(mapPath("bad.lua")));

    // The map folder's own file imported over itself, answered Yes: the map stays whole.
    shown.clear();
    answers = {true};
    const QString self = QString::fromStdString(mapPath("kept.lua"));
    wizard->setFileDialogs({[&](QWidget*) { return QStringList{self}; }, {}});
    click(0, 1117);
    // Source and target are the same file, so opening the target for writing before the source is
    // read would empty it. The text must match byte for byte.
    EXPECT_EQ(mapFile("kept.lua"), kept);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "No maps imported");

    // Export onto itself keeps the map too; elsewhere it copies.
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("kept")));
    shown.clear();
    wizard->setFileDialogs({{}, [&](QWidget*, const QString&) { return self; }});
    click(0, 1118);
    EXPECT_EQ(mapFile("kept.lua"), kept);
    ASSERT_FALSE(shown.empty());
    // Exporting a map onto itself is reported as an error, not as done, and the file keeps its
    // text.
    EXPECT_EQ(shown.back().kind, ZvMessageBoxKind::error);
    const QString copy = QString::fromStdString((outside / "copy.lua").string());
    wizard->setFileDialogs({{}, [&](QWidget*, const QString&) { return copy; }});
    click(0, 1118);
    EXPECT_EQ(shown.back().text, "Map exported.");
    std::ifstream file(copy.toStdString(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), kept);
}

TEST_F(WizardStep1Test, ChoosingADeviceRewritesTheHeaderAndStartsTheMap)
{
    midi->addSource("Pad Port");
    midi->addDestination("Pad Port");
    // A map with no input type and no device name, which is the state the choice of a port has to
    // change.
    MapHeader none = midiHeader("");
    none.type = "ControllerInputNone";
    writeMap("new.lua", mapText(none, recordingBody()));
    openWizard();
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("new")));
    // The list is built as it drops down.
    control<QComboBox>(0, 1114)->showPopup();
    control<QComboBox>(0, 1114)->hidePopup();
    ASSERT_TRUE(choose(0, 1114, QStringLiteral("(Midi) Pad Port")));
    ZvMapHeader header = headerOf("new.lua");
    EXPECT_EQ(header.Type, ZvMapTypeMidi);
    // The "(Midi) " in front is for the list; the header stores the bare port name, and the type
    // goes to its own field.
    EXPECT_EQ(utf8Of(header.Name.get()), "Pad Port");
    EXPECT_EQ(wizard->state().selectedInputType, ZvMapTypeMidi);
    EXPECT_EQ(driver->instanceCount(), 1u);
    EXPECT_EQ(current(0, 1114), QStringLiteral("(Midi) Pad Port"));

    ASSERT_TRUE(choose(0, 1114, QStringLiteral("<None selected>")));
    // Read again, since the earlier header is a copy from before this choice. Choosing no device
    // clears both type and name and stops the instance.
    header = headerOf("new.lua");
    EXPECT_EQ(header.Type, ZvMapTypeNone);
    EXPECT_EQ(utf8Of(header.Name.get()), "");
    EXPECT_EQ(driver->instanceCount(), 0u);
}

TEST_F(WizardStep1Test, SwitchesGoToTheHeaderAndTheRunningInstances)
{
    midi->addSource("USB MIDI");
    midi->addDestination("USB MIDI");
    // The header names an existing port, so choosing the map starts an instance; without one, the
    // checks on instance(0) would have nothing to look at.
    writeMap("pad.lua", mapText(midiHeader("USB MIDI"), recordingBody()));
    openWizard();
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("pad")));
    ASSERT_EQ(driver->instanceCount(), 1u);
    click(0, 1133);
    EXPECT_TRUE(headerOf("pad.lua").MidiOmni);
    EXPECT_TRUE(instance(0).midiOmni());
    click(0, 1137);
    EXPECT_TRUE(headerOf("pad.lua").InstanceOmni);
    EXPECT_TRUE(instance(0).instanceOmni());
    // Comes last because it turns the map off, and the two switches before it are checked on a
    // running instance.
    click(0, 1124);
    EXPECT_FALSE(headerOf("pad.lua").Enabled);
    // A disabled map's commands are off.
    EXPECT_FALSE(control<QWidget>(0, 1121)->isEnabled());
    EXPECT_FALSE(control<QWidget>(0, 1123)->isEnabled());
}

TEST_F(WizardStep1Test, TheSensitivityReachesThePlayersAndTheInstances)
{
    midi->addSource("USB MIDI");
    midi->addDestination("USB MIDI");
    writeMap("pad.lua", mapText(midiHeader("USB MIDI"), recordingBody()));
    openWizard();
    ASSERT_TRUE(choose(0, 1100, QStringLiteral("pad")));
    // Drops what opening the wizard and choosing the map wrote, so the writes found afterwards
    // come from the new value.
    for (uint32_t deck = 0; deck < 3; ++deck) host.controller(deck).clearRecords();
    control<QSpinBox>(0, 1273)->setValue(400);
    for (uint32_t deck = 0; deck < 3; ++deck) {
        const auto writes = host.controller(deck).writes();
        // An assertion and not an expectation, because back() on an empty list is undefined. The
        // last write is compared, so earlier ones are allowed.
        ASSERT_FALSE(writes.empty()) << deck;
        EXPECT_EQ(writes.back().id, 64521u);
        EXPECT_EQ(writes.back().value, 400.0f);
    }
    // The factor is inversely proportional to the sensitivity: twice the value gives half the
    // factor.
    EXPECT_NEAR(instance(0).jogFactor(), 44100.0 / (400 * kJogK), 1e-6);
}

TEST_F(WizardStep1Test, CloseKeepsTheSensitivityAsksForARestartAndShowsThePageNextTime)
{
    writeMap("pad.lua", mapText(midiHeader("Pad"), ""));
    const struct
    {
        // 200 is what the map already holds, so closing must leave the file alone; 300 differs and
        // has to be written. The rounds share one file, and opening the wizard again in the second
        // shows that the first close left it usable.
        int32_t sensitivity;
        bool rewritten;
    } cases[] = {{200, false}, {300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        openWizard();
        ASSERT_TRUE(choose(0, 1100, QStringLiteral("pad")));
        // Taken after the map is chosen and together with the text: a rewrite with identical bytes
        // would show in the time alone.
        const auto before = fs::last_write_time(mapPath("pad.lua"));
        const std::string text = mapFile("pad.lua");
        control<QSpinBox>(0, 1273)->setValue(c.sensitivity);
        host.controller(3).clearRecords();
        // A QPointer turns null when its object is destroyed, which lets the test see the dialog's
        // deletion after the wizard has let go of it.
        QPointer<QDialog> frame = wizard->frame();
        frame->findChild<QPushButton*>(QString::number(kCloseButtonId))->click();
        EXPECT_FALSE(wizard->frame());
        // The wizard drops its frame at once, but the dialog is deleted by a posted event. No
        // event loop runs here, so that event is delivered by hand before the pointer is checked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(frame.isNull());
        EXPECT_FALSE(driver->wizardOpen());
        EXPECT_EQ(mapFile("pad.lua") != text, c.rewritten);
        if (!c.rewritten) {
            EXPECT_EQ(fs::last_write_time(mapPath("pad.lua")), before);
        }
        EXPECT_EQ(headerOf("pad.lua").JogwheelResolution, c.sensitivity);
        const auto sets = host.controller(3).propertySets();
        // The records were cleared just before the close, so this single property set is the
        // restart request.
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].id, 67054u);
        auto* request = static_cast<ZvDictionary*>(sets[0].value.get());
        ASSERT_TRUE(request && request->objectForKey(ZvString::stringWithWideChars(u"ZvDeviceID").get()));
        auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
        ASSERT_TRUE(preferences);
        const auto showDialog = preferences->objectForKey(ZvString::stringWithWideChars(u"showDialog").get());
        // The class is checked before the cast below, since the preference could hold an object of
        // another kind.
        ASSERT_TRUE(showDialog && showDialog->isKindOfClass(&ZvNumber::classRecord));
        EXPECT_EQ(static_cast<ZvNumber*>(showDialog.get())->intValue(), 1);
        // Cleared so that the second round has to write the value itself and cannot pass on the 1
        // left by the first.
        preferences->setObjectForKey(nullptr, ZvString::stringWithWideChars(u"showDialog").get());
    }
}

} // namespace
