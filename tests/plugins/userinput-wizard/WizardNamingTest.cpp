// Naming controls on the wizard's first step: manual entries and their code lines, saving,
// renaming and deleting named controls, and the running instances' data filters.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/ZvUserText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;

namespace {

// Drives step 0 of the wizard through its numbered controls and compares the page, the wizard's
// state and Deck.lua on disk. makeMap comes first in each test, because the other helpers look up
// controls on the open page. detect then stands in for a device by filling list 1128,
// answerAndClick supplies the typed text and presses a button, and the results are read back from
// list 1135, the assigned controls or the map's text.
class WizardNamingTest : public WizardFixture
{
protected:
    void makeMap(bool hidMap) { makeDeckMap(hidMap); }
    // Hides the fixture's two-argument rows, so the call has to be qualified: lookup stops at this
    // class and would not find the base version. The same holds for answerAndClick below.
    QStringList rows(int32_t id) { return WizardFixture::rows(0, id); }
    // Lays out the three rows a detection leaves: the kind of control, its code line and a hint.
    // The list is cleared first because addItems appends, and saving depends on the kind being row
    // 0 and the codes row 1.
    void detect(const QString& kind, const QString& codes)
    {
        auto* list = control<QListWidget>(0, 1128);
        list->clear();
        list->addItems({kind, codes, QStringLiteral("a hint")});
    }
    void answerAndClick(int32_t id, const std::optional<QString>& answer)
    {
        WizardFixture::answerAndClick(0, id, answer);
    }
    // Yields an empty string when no box was shown, so a missing message fails the comparison
    // instead of calling back() on an empty vector.
    std::string lastText() { return shown.empty() ? std::string() : shown.back().text; }
    // Reads the filter from the file each time, not from the wizard, so a filter that reached the
    // page or the instances but was not written is noticed.
    std::string dataFilter()
    {
        ZvMapHeader header;
        EXPECT_TRUE(readMapHeader(stringFromUtf8(ZvInputDriverUser::mapFolderPath() + "/Deck.lua").get(), header));
        return utf8Of(header.DataFilter.get());
    }
};

TEST_F(WizardNamingTest, ManualEntriesBecomeCodeLines)
{
    const struct
    {
        bool hid;
        // Four hexadecimal fields, the last being the instance. "B0,07,40,0" becomes "B0 0B007
        // 40": the status, then instance 0 joined to B0 and 07, then the value 40. The refused
        // entries have too few fields, a first field longer than two digits, or a last field
        // longer than one.
        const char* typed;
        const char* line; // null: refused
    } cases[] = {
        {false, "80,40,7F,1", "90 19040 00"}, // note off: a note on of velocity 0
        {false, "B0,07,40,0", "B0 0B007 40"},
        {true, "3,5,12,2", "03 05 20012"},
        {false, "1,2,3", nullptr},
        {false, "100,2,3,0", nullptr},
        {false, "1,2,3,10", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        makeMap(c.hid);
        // Cleared after makeMap, so that a box shown while the map was being made is not taken for
        // the answer to this entry.
        shown.clear();
        answerAndClick(1136, QString::fromUtf8(c.typed));
        if (c.line) {
            EXPECT_EQ(rows(1128), (QStringList{"Manual entry", c.line, "Click 'Save' to give it a name"}));
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_EQ(lastText(), "Invalid entry format.");
            EXPECT_EQ(shown.back().caption, "Error!");
        }
        // The next case makes its map anew, possibly of the other type, so the driver is stopped
        // and the windows are closed before the loop goes round.
        driver->stop(&host);
        wizard->closeWindows();
    }
}

TEST_F(WizardNamingTest, SavedNamesAreCheckedNamedByInstanceAndWrittenToTheMap)
{
    // One map serves all the cases, so their order matters: the two "already" messages depend on
    // what the earlier rows saved.
    makeMap(false);
    const struct
    {
        const char* kind;
        const char* codes;
        // The instance becomes a suffix, which is what must be unique. "my knob" loses its space
        // and is saved as myknob_0; myknob on instance 1 is then free as myknob_1, while myknob on
        // code 09024 would be myknob_0 again and is refused.
        const char* name;
        const char* message; // null: saved
    } cases[] = {
        {"Knob detected", "B0 0B007 40", "1st", "Name can not start with a number."},
        {"Knob detected", "B0 0B007 40", "my-knob", "Invalid character in name."},
        {"Knob detected", "B0 0B007 40", "my knob", nullptr},
        {"Button detected", "90 19024 7F", "myknob", nullptr}, // instance 1: myknob_1 is new
        {"Button detected", "90 09024 7F", "myknob", "Name already used."},
        {"Knob detected", "B0 0B007 40", "other", "Button already saved."},
        {"Button detected", "90 19024 7F", "myknob", "Name already used."}, // the name is reported first
        {"Button detected", "90 19026 7F", "Play", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case lays out its own rows, so none relies on what the previous save or refusal
        // left in the list.
        detect(QString::fromUtf8(c.kind), QString::fromUtf8(c.codes));
        shown.clear();
        answerAndClick(1122, QString::fromUtf8(c.name));
        if (c.message) {
            EXPECT_EQ(lastText(), c.message);
        } else {
            EXPECT_TRUE(shown.empty()) << lastText();
        }
    }
    // In the map's order: buttons before knobs, then by code.
    std::vector<std::string> names;
    for (const ZvAssignedControl& control : wizard->state().assignedControls) names.push_back(utf8Of(control.name.get()));
    // The knob was saved first but comes last. Among the buttons, code 19024 precedes 19026, hence
    // myknob_1 before Play_1.
    EXPECT_EQ(names, (std::vector<std::string>{"myknob_1", "Play_1", "myknob_0"}));
    EXPECT_EQ(rows(1135), (QStringList{"1:myknob", "1:Play", "0:myknob"}));
    EXPECT_NE(mapFile("Deck.lua").find("myknob_0"), std::string::npos);
}

TEST_F(WizardNamingTest, RenameRefusesAUsedNameAndDeleteRemovesTheControl)
{
    makeMap(false);
    // Both codes begin their second group with 0, so the names are stored as Play_0 and Cue_0, the
    // forms searched for in the file below.
    for (auto [codes, name] : {std::pair{"90 09024 7F", "Play"}, std::pair{"90 09025 7F", "Cue"}}) {
        detect(QStringLiteral("Button detected"), QString::fromLatin1(codes));
        answerAndClick(1122, QString::fromLatin1(name));
    }
    ASSERT_EQ(rows(1135), (QStringList{"0:Play", "0:Cue"}));
    control<QListWidget>(0, 1135)->setCurrentRow(1);
    shown.clear();
    answerAndClick(1120, QStringLiteral("Play"));
    EXPECT_EQ(lastText(), "Name already used.");
    EXPECT_EQ(rows(1135), (QStringList{"0:Play", "0:Cue"}));

    // The row is selected again so that the second rename does not depend on the selection
    // surviving the refused one.
    control<QListWidget>(0, 1135)->setCurrentRow(1);
    answerAndClick(1120, QStringLiteral("Stop"));
    EXPECT_EQ(rows(1135), (QStringList{"0:Play", "0:Stop"}));
    EXPECT_NE(mapFile("Deck.lua").find("Stop_0"), std::string::npos);
    // The old name must leave the file too; otherwise the rename would have added a control
    // instead of changing one.
    EXPECT_EQ(mapFile("Deck.lua").find("Cue_0"), std::string::npos);

    control<QListWidget>(0, 1135)->setCurrentRow(0);
    click(0, 1119);
    EXPECT_EQ(rows(1135), QStringList{"0:Stop"});
    EXPECT_EQ(mapFile("Deck.lua").find("Play_0"), std::string::npos);
}

TEST_F(WizardNamingTest, DataFiltersGoToTheInstancesAndTheMap)
{
    makeMap(true);
    ASSERT_EQ(driver->instanceCount(), 1u);
    click(0, 1129);
    EXPECT_EQ(control<QLabel>(0, 1134)->text(), QStringLiteral("Data filters:"));
    EXPECT_TRUE(control<QWidget>(0, 1130)->isEnabled());
    // Saving a name is off while list 1128 holds filters, since its rows are then not a detected
    // control.
    EXPECT_FALSE(control<QWidget>(0, 1122)->isEnabled());

    answerAndClick(1130, QStringLiteral("5,10"));
    EXPECT_EQ(rows(1128), QStringList{"idx:05 range:10"});
    EXPECT_EQ(dataFilter(), "5,10");
    // Both numbers parse, so this is not a format error; the list and the map must still keep the
    // earlier filter, which shows that a refusal changes neither.
    answerAndClick(1130, QStringLiteral("300,-5")); // the instances refuse a negative range
    EXPECT_EQ(rows(1128), QStringList{"idx:05 range:10"});
    EXPECT_EQ(dataFilter(), "5,10");
    shown.clear();
    answerAndClick(1130, QStringLiteral("5"));
    EXPECT_EQ(lastText(), "Invalid entry format.");

    control<QListWidget>(0, 1128)->setCurrentRow(0);
    click(0, 1131);
    EXPECT_TRUE(rows(1128).isEmpty());
    // Deleting the last filter writes "0", the header's form for no filters, not an empty value.
    EXPECT_EQ(dataFilter(), "0");

    // With no instance running nothing changes.
    driver->stopInstances(&host);
    // The entry is well formed, so the missing instances are the one reason for it to have no
    // effect.
    answerAndClick(1130, QStringLiteral("7,7"));
    EXPECT_TRUE(rows(1128).isEmpty());
    EXPECT_EQ(dataFilter(), "0");
}

} // namespace

namespace {

// Keeps the naming helpers but feeds real MIDI messages and HID reports through the driver instead
// of calling detect. Deriving from the other fixture does not run its tests again.
class WizardLearnTest : public WizardNamingTest
{
};

TEST_F(WizardLearnTest, APressedButtonIsLearnedAndSavedUnderItsName)
{
    makeMap(false);
    ASSERT_EQ(driver->instanceCount(), 1u);
    ASSERT_TRUE(choose(0, 1111, QStringLiteral("Button")));
    click(0, 1121);
    EXPECT_FALSE(control<QWidget>(0, 1136)->isEnabled());
    // The message is packed with its status in the low byte: 0x7F2490 is status 90, note 24,
    // velocity 7F. The release below is the same note with velocity 0.
    ASSERT_TRUE(midi->deliverShort(0, 0x7F2490, 0));
    // Input arrives asynchronously, so the press must be counted before the release is sent.
    ASSERT_TRUE(drainUntil([this] { return wizard->dataInCount() >= 1; }));
    ASSERT_TRUE(midi->deliverShort(0, 0x002490, 0));
    ASSERT_TRUE(drainUntil([this] {
        auto* list = control<QListWidget>(0, 1128);
        // The count is tested first because item(1) is null on a shorter list. The line keeps the
        // press value 7F, not the 00 of the release.
        return list->count() >= 3 && list->item(1)->text() == QStringLiteral("90 09024 7F");
    }));
    answerAndClick(1122, QStringLiteral("Play"));
    EXPECT_EQ(rows(1135), QStringList{"0:Play"});
    ASSERT_EQ(wizard->state().assignedControls.size(), 1u);
    EXPECT_EQ(utf8Of(wizard->state().assignedControls[0].name.get()), "Play_0");
    EXPECT_EQ(wizard->state().assignedControls[0].controlType, ZvControlTypeButton);
}

TEST_F(WizardLearnTest, LearnAfterDataFiltersShowsDetectedDataAndSavesTheControl)
{
    makeMap(true);
    ASSERT_EQ(driver->instanceCount(), 1u);
    // Waits until the driver has begun reading the device, so that the reports queued later have a
    // reader.
    ASSERT_TRUE(drainUntil([&] { return hid.readAttempts(hidNode) > 0; }));
    click(0, 1129);
    answerAndClick(1130, QStringLiteral("0,10"));
    ASSERT_EQ(dataFilter(), "0,10");

    ASSERT_TRUE(choose(0, 1111, QStringLiteral("Button")));
    click(0, 1121);
    // Starting to learn takes list 1128 back from the filters: the label changes, the filter
    // button is released and the filter commands go off, while saving comes on again.
    EXPECT_EQ(control<QLabel>(0, 1134)->text(), QStringLiteral("Detected data:"));
    EXPECT_FALSE(control<QAbstractButton>(0, 1129)->isChecked());
    EXPECT_FALSE(control<QWidget>(0, 1130)->isEnabled());
    EXPECT_FALSE(control<QWidget>(0, 1131)->isEnabled());
    EXPECT_TRUE(control<QWidget>(0, 1122)->isEnabled());
    EXPECT_TRUE(control<QWidget>(0, 1126)->isEnabled());
    EXPECT_EQ(rows(1128), (QStringList{"Button detect:", "Press a button... "}));

    // "Delete filter" on a learn line names no filter: the map and the instance keep theirs.
    control<QListWidget>(0, 1128)->setCurrentRow(0);
    click(0, 1131);
    EXPECT_EQ(dataFilter(), "0,10");
    EXPECT_EQ(driver->instanceAtIndex(0)->dataFilters().size(), 1u);

    // A filter of byte 0 would hold the button's value: it goes, through its own line.
    click(0, 1121);
    click(0, 1129);
    ASSERT_TRUE(control<QAbstractButton>(0, 1129)->isChecked());
    // Must hold before the deletion, which acts on row 0: that row now has to be the filter and
    // not a learn line.
    ASSERT_EQ(rows(1128), QStringList{"idx:00 range:10"});
    control<QListWidget>(0, 1128)->setCurrentRow(0);
    click(0, 1131);
    EXPECT_EQ(dataFilter(), "0");

    // Learn with the filters shown: the button is detected and saved.
    click(0, 1121);
    EXPECT_FALSE(control<QAbstractButton>(0, 1129)->isChecked());
    // Byte 0 goes 00, 01, 00, so its lowest bit is seen released, pressed and released again while
    // the other five bytes stay still.
    for (uint8_t buttons : {0x00, 0x01, 0x00}) hid.queueReport(hidNode, {buttons, 0, 0, 0, 0, 0});
    ASSERT_TRUE(drainUntil([&] {
        const QStringList lines = rows(1128);
        // The waiting text "Button detect:" does not contain "detected", so the wait cannot end on
        // the prompt. The size is checked before lines[0] is read.
        return lines.size() >= 3 && lines[0].contains(QStringLiteral("detected"), Qt::CaseInsensitive);
    })) << rows(1128).join(u'|').toStdString();
    answerAndClick(1122, QStringLiteral("Play"));
    ASSERT_EQ(wizard->state().assignedControls.size(), 1u);
    EXPECT_EQ(utf8Of(wizard->state().assignedControls[0].name.get()), "Play_0");
}

} // namespace
