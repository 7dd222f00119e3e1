// The wizard's frame and pages: every control under its id, the fixed lists, a second opening,
// tab changes and the name prompt; the driver page's enabled box and close box.
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "platform/PlatformRegistry.h"
#include "plugins/userinput/ZvDataMonitorWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace WizardTest;
namespace fs = std::filesystem;

namespace {

// Drives the wizard and the driver page through the fixture on a fake host, then reads the outcome
// from Qt widgets, recorded message boxes, host records and stored preferences. The wizard tests
// open it with openWizard(), press or switch something and inspect the pages by step and id; the
// page tests go through openPage() instead. Host records and preferences outlast a single click,
// so tests that count requests clear the records just before the action. Windows expected to
// disappear are held in QPointers, which turn null when the widget is destroyed.
class WizardFrameTest : public WizardFixture
{
};

// button and pushLike are both QPushButton and differ only in being checkable: a pushLike button
// stays down after a click. The other kinds map to one Qt class each.
enum class Kind { button, pushLike, check, combo, list, label, edit, spin };

struct ControlCase
{
    // Zero-based, as page() takes it; the tab titles and failure messages show step + 1.
    int32_t step;
    int32_t id;
    Kind kind;
    const char* caption; // null: none to compare
};

// Ids are unique only within a page, so a lookup needs the step as well. Id 1136, for example, is
// the "Manual" button on the first page and a list on the second, and 1156 is a label on the
// second page and an edit on the third.
const ControlCase kControls[] = {
    {0, 1100, Kind::combo, nullptr},
    {0, 1116, Kind::button, "New"},
    {0, 1123, Kind::button, "Delete"},
    {0, 1117, Kind::button, "Import"},
    {0, 1118, Kind::button, "Export"},
    {0, 1124, Kind::check, "Controller map enabled"},
    {0, 1114, Kind::combo, nullptr},
    {0, 1115, Kind::combo, nullptr},
    {0, 1127, Kind::button, "View data"},
    {0, 1137, Kind::check, "Instance omni mode"},
    {0, 1133, Kind::check, "Midi omni mode"},
    {0, 1132, Kind::check, "Ignore repeating data"},
    {0, 1111, Kind::combo, nullptr},
    {0, 1112, Kind::combo, nullptr},
    {0, 1125, Kind::label, nullptr},
    {0, 1144, Kind::label, nullptr},
    {0, 1121, Kind::pushLike, "Learn"},
    {0, 1129, Kind::pushLike, "Data filters"},
    {0, 1136, Kind::button, "Manual"},
    {0, 1273, Kind::spin, nullptr},
    {0, 1120, Kind::button, "Rename selected"},
    {0, 1119, Kind::button, "Delete selected"},
    {0, 1128, Kind::list, nullptr},
    {0, 1134, Kind::label, "Detected data:"},
    {0, 1130, Kind::button, "Add filter"},
    {0, 1131, Kind::button, "Delete filter"},
    {0, 1126, Kind::button, "<--Edit"},
    {0, 1122, Kind::button, "Save -->"},
    {0, 1135, Kind::list, nullptr},
    {1, 1139, Kind::combo, nullptr},
    {1, 1138, Kind::combo, nullptr},
    {1, 1136, Kind::list, nullptr},
    {1, 1137, Kind::list, nullptr},
    {1, 1141, Kind::list, nullptr},
    {1, 1121, Kind::button, "Apply map"},
    {1, 1120, Kind::button, "Assign"},
    {1, 1140, Kind::button, "UnAssign"},
    {1, 1142, Kind::button, "Move up"},
    {1, 1143, Kind::button, "Move down"},
    {1, 1144, Kind::label, "<None selected>"},
    {1, 1156, Kind::label, "(Empty)"},
    {2, 1150, Kind::combo, nullptr},
    {2, 1149, Kind::list, nullptr},
    {2, 1151, Kind::list, nullptr},
    {2, 1154, Kind::button, "Assign"},
    {2, 1152, Kind::button, "UnAssign"},
    {2, 1147, Kind::button, "Save"},
    {2, 1160, Kind::pushLike, "Big/Small command window"},
    {2, 1158, Kind::pushLike, "Show/Hide util functions"},
    {2, 1153, Kind::edit, nullptr},
    {2, 1156, Kind::edit, nullptr},
    {2, 1155, Kind::label, "(None selected)"},
    {2, 1159, Kind::label, "Command to controller for assigned event:"},
};

TEST_F(WizardFrameTest, EveryControlCarriesItsIdKindAndCaption)
{
    openWizard();
    EXPECT_EQ(wizard->frame()->windowTitle(), QStringLiteral("External controller mapping"));
    QTabWidget* tabs = wizard->tabControl();
    ASSERT_EQ(tabs->count(), 3);
    for (int32_t step = 0; step < 3; ++step) {
        EXPECT_EQ(tabs->tabText(step), QStringLiteral("Step %1").arg(step + 1));
        // The tab has to hold the very widget page() returns, because the lookups by id below
        // start from page().
        EXPECT_EQ(tabs->widget(step), page(step));
    }
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(testing::Message() << "step " << c.step + 1 << " id " << c.id);
        // Looked up as a plain QWidget, so a control of the wrong class is still found and fails
        // in the switch below as a wrong kind rather than as a missing control.
        QWidget* widget = wizardControl<QWidget>(page(c.step), c.id);
        ASSERT_TRUE(widget);
        QString caption;
        switch (c.kind) {
        case Kind::button:
        case Kind::pushLike: {
            // Kinds whose text is read next use ASSERT on the cast, since a null result would be
            // dereferenced. Combos, lists, edits and spin boxes have no caption to read, so EXPECT
            // is enough and the loop goes on to the next control.
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->isCheckable(), c.kind == Kind::pushLike);
            caption = button->text();
            break;
        }
        case Kind::check:
            ASSERT_TRUE(qobject_cast<QCheckBox*>(widget));
            caption = qobject_cast<QCheckBox*>(widget)->text();
            break;
        case Kind::combo: EXPECT_TRUE(qobject_cast<QComboBox*>(widget)); break;
        case Kind::list: EXPECT_TRUE(qobject_cast<QListWidget*>(widget)); break;
        case Kind::label:
            ASSERT_TRUE(qobject_cast<QLabel*>(widget));
            caption = qobject_cast<QLabel*>(widget)->text();
            break;
        case Kind::edit: EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(widget)); break;
        case Kind::spin: EXPECT_TRUE(qobject_cast<QSpinBox*>(widget)); break;
        }
        // The null captions include two labels of the first page, 1125 and 1144; for these only
        // the class is checked.
        if (c.caption) {
            EXPECT_EQ(caption, QString::fromUtf8(c.caption));
        }
    }
}

TEST_F(WizardFrameTest, OpeningFillsTheFixedListsAndShowsStepOne)
{
    openWizard();
    EXPECT_EQ(items(0, 1111), (QStringList{"Button", "Knob", "PanKnob", "Switch", "Slider", "SliderWithCenter",
                                           "Jogwheel", "Rotary"}));
    EXPECT_EQ(control<QComboBox>(0, 1111)->currentText(), QStringLiteral("Button"));
    EXPECT_EQ(control<QComboBox>(0, 1112)->currentText(), QStringLiteral("Normal"));
    EXPECT_EQ(items(0, 1114), QStringList{"<None selected>"});
    EXPECT_EQ(items(0, 1100), QStringList{"<None selected>"});
    auto* sensitivity = control<QSpinBox>(0, 1273);
    EXPECT_EQ(sensitivity->minimum(), 16);
    EXPECT_EQ(sensitivity->maximum(), 5000);
    EXPECT_EQ(sensitivity->value(), 200);
    // Current systems: the slot combo never shows and the device list is as wide as the map list.
    EXPECT_TRUE(control<QComboBox>(0, 1115)->isHidden());
    // Activating the layout by hand applies the new size at once. Without it the positions and
    // widths compared next could still be those from before the resize, as no event loop runs
    // here.
    wizard->frame()->resize(600, 560);
    page(0)->layout()->activate();
    EXPECT_EQ(control<QComboBox>(0, 1114)->geometry().left(), control<QComboBox>(0, 1100)->geometry().left());
    EXPECT_EQ(control<QComboBox>(0, 1114)->width(), control<QComboBox>(0, 1100)->width());
    EXPECT_TRUE(page(0)->isVisible());
    EXPECT_TRUE(page(1)->isHidden());
    auto* stepText = wizard->frame()->findChild<QLabel*>(QString::number(kStepTextId));
    ASSERT_TRUE(stepText);
    EXPECT_TRUE(stepText->text().startsWith(QStringLiteral("Step 1: Here you give each button")));
    // Step 3's util text holds the events scripts' documented functions, line by line.
    const QString utils = control<QPlainTextEdit>(2, 1156)->toPlainText();
    // The newline in the literal matters: it matches only if the documented line ends right after
    // the closing parenthesis. With the later check for '\r' this shows that lines end in a bare
    // newline.
    EXPECT_TRUE(utils.contains(QStringLiteral("-- zvxLibUtils.RegisterControl(modelId, startMidiCh)\n")));
    EXPECT_TRUE(utils.contains(QStringLiteral("-- zvxLibUtils.DisplayTitleArtist(displayId)\n")));
    EXPECT_FALSE(utils.contains(u'\r'));
    // With no map every map command is off.
    for (int32_t id : {1123, 1118, 1124, 1121, 1122, 1126})
        EXPECT_FALSE(control<QWidget>(0, id)->isEnabled()) << id;
    EXPECT_TRUE(driver->wizardOpen());
}

TEST_F(WizardFrameTest, OlderSystemsShowTheSlotComboWithSlotOne)
{
    // The fixture's openWizard() would start the driver and open the wizard in one go. Here the
    // system version has to be set between the two, so that it is in place when the pages are
    // built.
    start();
    driver->setVistaOrLater(false);
    wizard->openWizard();
    ASSERT_TRUE(wizard->frame());
    EXPECT_FALSE(control<QComboBox>(0, 1115)->isHidden());
    EXPECT_EQ(items(0, 1115), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(control<QComboBox>(0, 1115)->currentText(), QStringLiteral("1"));
}

TEST_F(WizardFrameTest, ASecondOpeningOnlyStopsThePlugInsAgain)
{
    openWizard();
    QDialog* frame = wizard->frame();
    ZvLuaCodeGenerator* generator = wizard->state().generator.get();
    // Read after the first opening and compared as a difference, so stop requests made up to this
    // point do not matter.
    const int32_t stops = host.stopRequests();
    // The button's click is handed straight to the wizard as a command of the settings window, so
    // the test needs no driver page on screen.
    wizard->route(ZvWizardWindow::settings, kEditMapsButtonId, kClicked);
    EXPECT_EQ(host.stopRequests(), stops + 1);
    EXPECT_EQ(wizard->frame(), frame);
    EXPECT_EQ(wizard->state().generator.get(), generator);
}

TEST_F(WizardFrameTest, ATabChangeHidesTheLeftPageAndExplainsTheNewStep)
{
    openWizard();
    auto* stepText = wizard->frame()->findChild<QLabel*>(QString::number(kStepTextId));
    // The order counts: the wizard opens on the first tab, so selecting index 0 first would change
    // nothing. Placed last, it is a real change and also shows that a page hidden earlier comes
    // back.
    const struct
    {
        int32_t step;
        const char* explanation;
    } cases[] = {{1, "Step 2: Here you assign names"}, {2, "Step 3: Here you assign events"},
                 {0, "Step 1: Here you give"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        wizard->tabControl()->setCurrentIndex(c.step);
        // Checks all three pages each time, so a page that stays visible after its tab was left
        // fails as surely as a new one that does not appear.
        for (int32_t step = 0; step < 3; ++step) EXPECT_EQ(page(step)->isVisible(), step == c.step) << step;
        EXPECT_TRUE(stepText->text().startsWith(QString::fromUtf8(c.explanation)));
    }
}

TEST_F(WizardFrameTest, TheNamePromptTrimsAndRefusesBlankAnswers)
{
    openWizard();
    QWidget main;
    main.setWindowTitle(QStringLiteral("Torvex"));
    main.show();
    mainWindow = &main;
    // A blank answer counts as Cancel, and surrounding white space, line breaks included, is
    // removed. The last case types 259 + 2 = 261 characters and gets the first 259 back, the
    // longest name the prompt gives.
    const struct
    {
        std::optional<QString> typed; // none: Cancel
        std::optional<QString> answer;
    } cases[] = {
        {QStringLiteral("  "), std::nullopt},
        {std::nullopt, std::nullopt},
        {QStringLiteral("  Deck A \n"), QStringLiteral("Deck A")},
        {QString(259, u'x') + QStringLiteral("yz"), QString(259, u'x')},
    };
    for (const auto& c : cases) {
        names.push_back(c.typed);
        // The answer has to be arranged before askName() is called, because that call returns only
        // once the prompt has its result.
        answerNamePrompt();
        const QString prompt = QStringLiteral("Name?");
        EXPECT_EQ(wizard->askName(&prompt, nullptr), c.answer);
        EXPECT_TRUE(main.isEnabled());
    }
    // One record per prompt is required first; with an empty list the loop below would pass
    // without checking anything. Together with the check after each prompt it shows the main
    // window disabled during the prompt and enabled again afterwards.
    ASSERT_EQ(mainEnabledDuringPrompt.size(), std::size(cases));
    for (bool enabled : mainEnabledDuringPrompt) EXPECT_FALSE(enabled);
}

TEST_F(WizardFrameTest, TheDriversStopClosesTheWizard)
{
    openWizard();
    // Nothing processes posted events between the stop and the checks, so a null pointer means the
    // frame was destroyed within stop() itself, not merely hidden or scheduled for deletion.
    QPointer<QDialog> frame = wizard->frame();
    driver->stop(&host);
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(wizard->frame());
    EXPECT_FALSE(driver->wizardOpen());
}

} // namespace

namespace {

// The driver page ("  User defined inputs") of a started driver.
class DriverPageTest : public WizardFixture
{
protected:
    ~DriverPageTest() override
    {
        // The next test starts a driver that is enabled and shows no page by itself.
        if (auto domain = preferences())
            for (const char16_t* key : {u"enabled", u"showDialog"})
                domain->setObjectForKey(nullptr, ZvString::stringWithWideChars(key).get());
    }
    // The result may be null, which the cast passes through; callers assert on it before using the
    // page.
    QWidget* openPage()
    {
        driver->showWindow(&host, nullptr);
        return static_cast<QWidget*>(driver->settingsWindow());
    }
    static ZvObjectPtr<ZvPreferences> preferences()
    {
        return ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
    }
    // Gives -1 when the domain or the value is missing or the value is not a number, so an absent
    // setting can be told from a stored 0 or 1.
    static int32_t preference(const char16_t* key)
    {
        auto domain = preferences();
        const auto value = domain ? domain->objectForKey(ZvString::stringWithWideChars(key).get()) : nullptr;
        return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value.get())->intValue()
                                                                      : -1;
    }
    // The device-added requests the library got since the records were cleared.
    size_t deviceAddedRequests()
    {
        size_t count = 0;
        // The cast to a dictionary is unchecked, so the id is compared before the value is used:
        // sets of other properties may carry other types. A matching set with a null value, or
        // without the device id key, is not counted.
        for (const auto& set : host.controller(3).propertySets()) {
            auto* request = static_cast<ZvDictionary*>(set.value.get());
            if (set.id == 67054u && request &&
                request->objectForKey(ZvString::stringWithWideChars(u"ZvDeviceID").get()))
                ++count;
        }
        return count;
    }
};

TEST_F(DriverPageTest, TheEnabledBoxStoresItsStateAndAsksForARestart)
{
    start();
    QWidget* page = openPage();
    ASSERT_TRUE(page);
    auto* enabled = page->findChild<QCheckBox*>(QString::number(kEnabledCheckBoxId));
    ASSERT_TRUE(enabled);
    ASSERT_TRUE(enabled->isChecked()); // no setting yet: on
    // The rows depend on each other: the box starts checked, so the first click clears it and
    // stores 0, and the second checks it again and stores 1.
    const struct
    {
        bool checkedAfter;
        int32_t stored;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Cleared in each round so that the 1 read after the click comes from that click.
        // Otherwise the second round would find the value the first one left.
        preferences()->setObjectForKey(nullptr, ZvString::stringWithWideChars(u"showDialog").get());
        host.controller(3).clearRecords();
        enabled->click();
        ASSERT_EQ(enabled->isChecked(), c.checkedAfter);
        EXPECT_EQ(preference(u"enabled"), c.stored);
        EXPECT_EQ(preference(u"showDialog"), 1);
        EXPECT_EQ(deviceAddedRequests(), 1u);
        EXPECT_TRUE(shown.empty());
    }
}

TEST_F(DriverPageTest, ASettingThatCannotBeSavedIsReportedAndTheRestartStillAsked)
{
    start();
    QWidget* page = openPage();
    ASSERT_TRUE(page);
    // A known 1 is stored first. The click tries to store 0, so reading 1 at the end shows the
    // failed save left the old value alone; without this line the result would be -1.
    preferences()->setObjectForKey(ZvNumber::numberWithInt(1).get(), ZvString::stringWithWideChars(u"enabled").get());
    // The store cannot be opened while a folder stands in its place.
    const fs::path store = Platform::registryStorePath();
    const fs::path aside = store.string() + ".aside";
    // Closed before the move, since a store that is already open could go on working with the
    // moved file and the save would not fail.
    Platform::closeRegistryStore();
    fs::rename(store, aside);
    fs::create_directory(store);
    host.controller(3).clearRecords();
    page->findChild<QCheckBox*>(QString::number(kEnabledCheckBoxId))->click();
    // The real store is put back before the first assertion: a failing ASSERT leaves the test at
    // once and would strand the folder in the store's place for later tests. The second close
    // makes the next access open the restored file.
    fs::remove(store);
    fs::rename(aside, store);
    Platform::closeRegistryStore();

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].text, "Failed to save setting!");
    EXPECT_EQ(shown[0].kind, ZvMessageBoxKind::error);
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(deviceAddedRequests(), 1u);
    EXPECT_EQ(preference(u"enabled"), 1);
}

TEST_F(DriverPageTest, ClosingThePageRemovesTheTemporaryFilesBesideTheOpenMapOnly)
{
    const char* const temporary[] = {"tmpTestMapfile.$$$", "tmpTestCallback.$$$", "tmpCtrlfile.$$$"};
    const fs::path folder = ZvInputDriverUser::mapFolderPath();
    auto writeTemporaryFiles = [&] {
        for (const char* name : temporary) writeMap(name, "-- left by a test run\n");
    };
    auto remaining = [&] {
        size_t count = 0;
        for (const char* name : temporary) count += fs::exists(folder / name) ? 1 : 0;
        return count;
    };
    // With a map open the three files go; with none open all three stay, even though the wizard
    // itself is open in both rows.
    const struct
    {
        const char* name;
        bool mapOpen;
        size_t left;
    } cases[] = {{"wizard open on a map", true, 0}, {"wizard open, no map", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mapOpen) {
            makeDeckMap(false);
        } else {
            openWizard();
        }
        // Written after the wizard is set up, so that the setup cannot add to or remove from the
        // three files being counted.
        writeTemporaryFiles();
        QPointer<QWidget> page = openPage();
        ASSERT_TRUE(page);
        page->close();
        EXPECT_FALSE(driver->settingsWindow());
        // The driver lets go of the page at once, but the widget's deletion is only posted.
        // Sending the deferred deletions by hand runs it without an event loop, so the pointer can
        // be checked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(page.isNull());
        EXPECT_EQ(remaining(), c.left);
        EXPECT_TRUE(wizard->frame()); // the wizard stays
        // Ends the round with the wizard closed and the driver stopped, because the next row
        // starts the driver again.
        wizard->closeWindows();
        driver->stop(&host);
    }
}

TEST_F(DriverPageTest, TheRestartAfterTheEnabledBoxClosesEveryWindowOfThePlugIn)
{
    makeDeckMap(false);
    ASSERT_EQ(driver->instanceCount(), 1u);
    // "View data" opens a monitor for a running instance, which is why exactly one is asserted
    // first. With the page and the frame this makes three windows that the stop has to take down.
    click(0, 1127);
    QPointer<QWidget> monitor = instance(0).monitorWindow();
    ASSERT_TRUE(monitor);
    // The page shown again while the wizard is open offers the box.
    QPointer<QWidget> page = openPage();
    ASSERT_TRUE(page);
    QPointer<QDialog> frame = wizard->frame();
    host.controller(3).clearRecords();
    page->findChild<QCheckBox*>(QString::number(kEnabledCheckBoxId))->click();
    ASSERT_EQ(deviceAddedRequests(), 1u);
    // What the host does on the request: stop the plug-in before unloading it. Every window
    // is gone at once, before any posted deletion could run.
    driver->stop(&host);
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(monitor.isNull());
    EXPECT_FALSE(driver->wizardOpen());
    EXPECT_EQ(driver->instanceCount(), 0u);
}

} // namespace
