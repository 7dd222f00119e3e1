// A map made from nothing in the wizard, as a user makes one: the driver page opens the wizard, a
// new map is bound to a MIDI port, three buttons are learned and named, assigned to deck functions
// (one under the other as shift key), applied to the running controller, given an event handler
// that talks back to the port, and closed; the driver's next start runs the map.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/userinput/ZvUserText.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;

namespace {

constexpr uint32_t kPlayPress = 0x7F2490;
constexpr uint32_t kPlayRelease = 0x002490;
constexpr uint32_t kShiftPress = 0x7F2590;
constexpr uint32_t kShiftRelease = 0x002590;
constexpr uint32_t kStretchPress = 0x7F2690;
constexpr uint32_t kStretchRelease = 0x002690;

class WizardEndToEndTest : public WizardFixture
{
protected:
    void deliver(uint32_t message) { ASSERT_TRUE(midi->deliverShort(0, message, 0)); }
    // Learns the button of `press`/`release` and saves it under `name`.
    void learnButton(uint32_t press, uint32_t release, const QString& codeLine, const QString& name)
    {
        ASSERT_TRUE(choose(0, 1111, QStringLiteral("Button")));
        click(0, 1121);
        const int32_t counted = wizard->dataInCount();
        deliver(press);
        ASSERT_TRUE(drainUntil([&] { return wizard->dataInCount() > counted; }));
        deliver(release);
        ASSERT_TRUE(drainUntil([&] {
            const QStringList lines = rows(0, 1128);
            return lines.size() >= 2 && lines[1] == codeLine;
        }));
        answerAndClick(0, 1122, name);
    }
    void clearWrites()
    {
        for (uint32_t deck = 0; deck < 3; ++deck) host.controller(deck).clearRecords();
    }
    void settle()
    {
        for (int32_t turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    }
    void saveScreenshots(const std::string& prefix)
    {
        const char* const files[] = {"step1.png", "step2.png", "step3.png"};
        for (int32_t step = 0; step < 3; ++step) {
            showStep(step);
            if (step == 2) {
                ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
            }
            settle();
            EXPECT_TRUE(wizard->frame()->grab().save(QString::fromStdString(prefix + files[step])));
        }
        QTimer::singleShot(0, [this, prefix] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_TRUE(dialog);
            settle();
            EXPECT_TRUE(dialog->grab().save(QString::fromStdString(prefix + "name-entry.png")));
            static_cast<QDialog*>(dialog)->reject();
        });
        const QString prompt = QStringLiteral("Enter a name (no spaces)");
        const QString initial = QStringLiteral("AutoName9009024");
        wizard->askName(&prompt, &initial);
    }
    int32_t preference(const char16_t* key)
    {
        auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
        if (!preferences) return -1;
        const auto value = preferences->objectForKey(ZvString::stringWithWideChars(key).get());
        return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value.get())->intValue()
                                                                      : -1;
    }
};

TEST_F(WizardEndToEndTest, AMapMadeInTheWizardRunsAtOnceAndAtTheNextStart)
{
    midi->addSource("Pad Port");
    midi->addDestination("Pad Port");
    startDriver();
    driver->showWindow(&host, nullptr);
    auto* settings = static_cast<QWidget*>(driver->settingsWindow());
    ASSERT_TRUE(settings);
    settings->findChild<QPushButton*>(QString::number(kEditMapsButtonId))->click();
    ASSERT_TRUE(wizard->frame());

    // Step 1: a new map on the port, three buttons learned and named.
    answerAndClick(0, 1116, QStringLiteral("Deck"));
    control<QComboBox>(0, 1114)->showPopup();
    control<QComboBox>(0, 1114)->hidePopup();
    ASSERT_TRUE(choose(0, 1114, QStringLiteral("(Midi) Pad Port")));
    ASSERT_EQ(driver->instanceCount(), 1u);
    ASSERT_EQ(evaluate(0, "true"), "true");
    learnButton(kPlayPress, kPlayRelease, QStringLiteral("90 09024 7F"), QStringLiteral("Play"));
    learnButton(kShiftPress, kShiftRelease, QStringLiteral("90 09025 7F"), QStringLiteral("Shift"));
    learnButton(kStretchPress, kStretchRelease, QStringLiteral("90 09026 7F"), QStringLiteral("Stretch"));
    ASSERT_EQ(rows(0, 1135), (QStringList{"0:Play", "0:Shift", "0:Stretch"}));

    // Step 2: Play reaches deck 1's Play directly (a DirectConnect function); the stretch button
    // switches deck 1's time stretch, and deck 2's while the shift button is held.
    showStep(1);
    assign(QStringLiteral("<None>"), QStringLiteral("Button:Play_0"), QStringLiteral("player(1)"),
           QStringLiteral("Play"));
    assign(QStringLiteral("<None>"), QStringLiteral("Button:Stretch_0"), QStringLiteral("player(1)"),
           QStringLiteral("TimeStretchOnOff"));
    assign(QStringLiteral("Shift_0"), QStringLiteral("Button:Stretch_0"), QStringLiteral("player(2)"),
           QStringLiteral("TimeStretchOnOff"));
    ASSERT_EQ(wizard->state().assignments.size(), 3u);
    const auto& lines = wizard->state().directConnectLines;
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) { return utf8Of(line.get()).find("section_players.Play,") != std::string::npos; }),
              1);
    shown.clear();
    click(1, 1121);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Map loaded.");

    // The buttons are held until their press has been handled, as a hand holds them.
    const struct
    {
        const char* name;
        std::vector<uint32_t> presses;
        std::vector<uint32_t> releases;
        uint32_t deck;
        uint32_t parameter;
        std::vector<float> written;
    } presses[] = {
        {"Play presses and releases deck 1's Play", {kPlayPress}, {kPlayRelease}, 0, PlayerParameter_HL_Play,
         {1.0f, 0.0f}},
        {"Stretch switches deck 1's time stretch", {kStretchPress}, {kStretchRelease}, 0,
         PlayerParameter_TimeStretchEnabled, {1.0f}},
        {"Shift and Stretch switch deck 2's", {kShiftPress, kStretchPress}, {kStretchRelease, kShiftRelease}, 1,
         PlayerParameter_TimeStretchEnabled, {1.0f}},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        clearWrites();
        for (uint32_t message : press.presses) deliver(message);
        ASSERT_TRUE(drainUntil([&] { return !writesOf(press.deck, press.parameter).empty(); }));
        for (uint32_t message : press.releases) deliver(message);
        ASSERT_TRUE(drainUntil([&] { return writesOf(press.deck, press.parameter).size() >= press.written.size(); }));
        EXPECT_EQ(writesOf(press.deck, press.parameter), press.written);
    }
    // The shifted press left deck 1 alone.
    EXPECT_TRUE(writesOf(0, PlayerParameter_TimeStretchEnabled).empty());

    // Step 3: deck 1 starting to run lights the Play button.
    showStep(2);
    ASSERT_TRUE(choose(2, 1150, QStringLiteral("players")));
    ASSERT_TRUE(pick(2, 1149, QStringLiteral("OnPlayer_Run")));
    click(2, 1154);
    ASSERT_TRUE(pick(2, 1151, QStringLiteral("OnPlayer_Run")));
    control<QPlainTextEdit>(2, 1153)->setPlainText(QStringLiteral("InputLib.SendMidi(0x90,0x24,0x7F)"));
    shown.clear();
    click(2, 1147);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Command saved");
    const size_t sentBefore = midi->written(0).size();
    host.controller(0).raiseParameter(PlayerParameter_Run, 0, 0, 1.0f);
    ASSERT_TRUE(drainUntil([&] { return midi->written(0).size() > sentBefore; }));
    EXPECT_EQ(midi->written(0).back(), (std::vector<uint8_t>{0x90, 0x24, 0x7F}));

    // Pictures of the pages and the name entry with this map, when asked for (run under Xvfb).
    if (const char* prefix = std::getenv("TORVEX_WIZARD_SCREENSHOTS")) saveScreenshots(prefix);

    // Close: the page shows at the next start, which the restart request brings.
    host.controller(3).clearRecords();
    wizard->frame()->findChild<QPushButton*>(QString::number(kCloseButtonId))->click();
    EXPECT_FALSE(wizard->frame());
    EXPECT_EQ(preference(u"showDialog"), 1);
    const auto requests = host.controller(3).propertySets();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, 67054u);

    // The host restarts the plug-ins: the map runs without the wizard.
    driver->stop(&host);
    EXPECT_FALSE(driver->settingsWindow());
    ASSERT_TRUE(startDriver());
    ASSERT_EQ(driver->instanceCount(), 1u);
    // Work on the instance's thread runs after the map's start-up, from which on it takes data.
    ASSERT_EQ(evaluate(0, "true"), "true");
    clearWrites();
    for (uint32_t message : {kPlayPress, kPlayRelease, kStretchPress}) deliver(message);
    ASSERT_TRUE(drainUntil([&] {
        return writesOf(0, PlayerParameter_HL_Play).size() >= 2 && !writesOf(0, PlayerParameter_TimeStretchEnabled).empty();
    }));
    EXPECT_EQ(writesOf(0, PlayerParameter_HL_Play), (std::vector<float>{1.0f, 0.0f}));
    // Deck 1's time stretch is still on from the first press: this one switches it off.
    EXPECT_EQ(writesOf(0, PlayerParameter_TimeStretchEnabled), std::vector<float>{0.0f});
}

} // namespace
