// The user-mapping plug-in's windows on Qt's offscreen platform: the settings window's controls
// follow the "enabled" preference, a second open raises no second window, the "Enter name"
// dialog hands on at most 259 characters, and the data monitor of a running instance lists,
// counts and sends controller data.
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/userinput/ZvDataMonitorWindow.h"
#include "plugins/userinput/ZvDriverWindows.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;

namespace {

// Opens windows through the driver or from map code, clicks their widgets as a user would, and
// checks the effect in the widgets, the stored preferences and the bytes written to the devices. A
// QApplication is shared by the tests of a suite and has to exist before any widget. Modal dialogs
// block the test thread, so their answers are queued beforehand. Monitor windows asked for by a
// map, and the lines for what is sent, are waited for with drainUntil, whereas bytes sent by a
// click are checked straight after it.
class UserInputWindowsTest : public UserInputFixture
{
protected:
    // Runs before the suite's first fixture is built. The monitor suite inherits it and gets a
    // QApplication of its own, which works because the previous suite's teardown has deleted the
    // earlier one: Qt allows one at a time.
    static void SetUpTestSuite()
    {
        // The final 0 keeps a platform already set in the environment, so a run under Xvfb can
        // choose a real one for its screenshots.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication holds on to argc by reference and to argv for as long as it lives, so these
        // must outlast this function.
        static int argc = 1;
        static char name[] = "plugins_UserInputWindowsTest";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }

    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    // A null value stands for "no choice stored". A failed assertion here leaves only this helper,
    // and the calling test runs on.
    static void storeEnabled(const ZvNumber* value)
    {
        auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
        ASSERT_TRUE(preferences);
        preferences->setObjectForKey(value, ZvString::stringWithWideChars(u"enabled").get());
    }

    static inline QApplication* application = nullptr;
};

TEST_F(UserInputWindowsTest, SettingsControlsFollowTheEnabledPreference)
{
    // With nothing stored the plug-in counts as enabled. The button for editing maps follows the
    // check box: stored false gives a clear box and a disabled button.
    const struct
    {
        const char* stored;
        bool checked;
    } cases[] = {{"absent", true}, {"false", false}, {"true", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        if (std::string(c.stored) == "absent")
            storeEnabled(nullptr);
        else
            storeEnabled(ZvNumber::numberWithBool(std::string(c.stored) == "true").get());
        driver->showWindow(&host, nullptr);
        auto* window = static_cast<QDialog*>(driver->settingsWindow());
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("  User defined inputs"));
        auto* enabled = window->findChild<QCheckBox*>(QString::number(kEnabledCheckBoxId));
        auto* editMaps = window->findChild<QPushButton*>(QString::number(kEditMapsButtonId));
        ASSERT_TRUE(enabled && editMaps);
        EXPECT_EQ(enabled->isChecked(), c.checked);
        EXPECT_EQ(editMaps->isEnabled(), c.checked);
        // A second open keeps the one window.
        driver->showWindow(&host, nullptr);
        EXPECT_EQ(driver->settingsWindow(), window);
        // The driver must have let go of the window before the next case: showWindow keeps a
        // window that is already open, and that one would still show the previous preference.
        window->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(driver->settingsWindow(), nullptr);
    }
    // Removes the last case's value, so the preference is not left at true.
    storeEnabled(nullptr);
}

// The request is used up by the start that honours it: didStart opens the window and writes false
// back. The key has to remain with that value, not vanish.
TEST_F(UserInputWindowsTest, DidStartReopensTheSettingsWindowOnceWhenAsked)
{
    driver->didStart();
    EXPECT_EQ(driver->settingsWindow(), nullptr);
    auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
    ASSERT_TRUE(preferences);
    const auto key = ZvString::stringWithWideChars(u"showDialog");
    preferences->setObjectForKey(ZvNumber::numberWithBool(true).get(), key.get());
    driver->didStart();
    ASSERT_NE(driver->settingsWindow(), nullptr);
    auto stored = preferences->objectForKey(key.get());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(static_cast<ZvNumber*>(stored.get())->boolValue());
    static_cast<QDialog*>(driver->settingsWindow())->close();
}

// Types `text` into the open "Enter name" dialog and presses OK or Cancel.
void answerEnterName(const QString& text, bool ok)
{
    // Call this before the dialog opens. The dialog's own event loop blocks the caller, and the
    // zero timer fires inside that loop, when the dialog is the active modal widget. Text and
    // button choice are captured by value because this function has returned by then.
    QTimer::singleShot(0, [text, ok] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* edit = dialog->findChild<QLineEdit*>(QString::number(kNameEditId));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!edit || !buttons) return;
        // setText cuts at the edit's maximum length, so a limit set on the edit applies here as it
        // does to typing.
        edit->setText(text);
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

TEST_F(UserInputWindowsTest, EnterNameHandsOnAtMost259Characters)
{
    ZvStringPair names{ZvString::stringWithWideChars(u"Name of the map"), ZvString::stringWithWideChars(u"old")};
    // OK on an empty edit still hands on a name, of length 0. Cancel returns 0 and never calls the
    // callback, so delivered keeps its -1; that start value tells the two apart.
    const struct
    {
        int length;
        bool ok;
        int32_t result;
        int delivered; // -1: nothing delivered
    } cases[] = {{300, true, 1, 259}, {0, true, 1, 0}, {12, true, 1, 12}, {12, false, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        int delivered = -1;
        answerEnterName(QString(c.length, QChar('n')), c.ok);
        const int32_t result =
            runEnterNameDialog(names, [&](const std::u16string& name) { delivered = int(name.size()); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(delivered, c.delivered);
    }
}

// Records the dialogs that show, with their owners.
class ShownDialogs final : public QObject
{
public:
    // A filter on the application object sees the events of every object in the main thread, so
    // dialogs the driver creates internally are caught without a pointer to them.
    ShownDialogs() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShownDialogs() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched))
                shown.push_back({dialog->windowTitle(), dialog->parentWidget()});
        // False passes the event on; true would swallow the show event.
        return false;
    }
    std::vector<std::pair<QString, QWidget*>> shown;
};

TEST_F(UserInputWindowsTest, TheDriversWindowsBelongToTheProgramsMainWindow)
{
    // No call below is given this window; the driver has to find its owner by itself, so it is
    // shown before anything else opens.
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("Torvex"));
    mainWindow.show();
    ShownDialogs dialogs;

    // The first start installs the system scripts behind its progress window; a later one shows none.
    start();
    driver->stop(&host);
    start();
    driver->stop(&host);
    const std::pair<QString, QWidget*> progress{QStringLiteral("External controller input mapper"), &mainWindow};
    // Title and owner must both match, and one match over two starts means the second start opened
    // no progress window.
    EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), progress), 1);

    driver->showWindow(&host, nullptr);
    auto* settings = static_cast<QDialog*>(driver->settingsWindow());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->parentWidget(), &mainWindow);
    settings->close();
    QCoreApplication::processEvents();

    answerEnterName(QStringLiteral("x"), true);
    // The pair's first string becomes the dialog's title. The second string is null and the
    // callback empty here, and OK is pressed all the same.
    runEnterNameDialog({ZvString::stringWithWideChars(u"Name"), nullptr}, {});
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back(), (std::pair<QString, QWidget*>{QStringLiteral("Name"), &mainWindow}));
}

// ---------------------------------------------------------------------------------------------
// The data monitor

TEST(UserInputMonitorModelTest, SendTextGivesItsBytes)
{
    // Text is cut at each single space and each piece read as hex, in either case. A lone digit is
    // the low half, so "7" gives 0x07, while "9g" gives 0x90. Nothing here checks for a complete
    // MIDI message: "90 40" gives its two bytes.
    const struct
    {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"90 40 7F", {0x90, 0x40, 0x7F}},
        {"90 40", {0x90, 0x40}},
        {"F0 00 40 F7", {0xF0, 0x00, 0x40, 0xF7}},
        {"90  40 7F", {0x90, 0x00, 0x40, 0x7F}}, // the empty piece is a 0
        {"9g 7", {0x90, 0x07}},                  // not a digit: 0 in its place
        {"b0 123 7f", {0xB0, 0x7F}},             // longer pieces are skipped
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSendText(c.text), c.bytes) << c.text;
}

TEST(UserInputMonitorModelTest, KeepsTheLast500LinesAndCountsAll)
{
    ZvDataMonitorModel model;
    for (int at = 0; at < 600; ++at)
        model.appendLine("line " + std::to_string(at));
    EXPECT_EQ(model.lines.size(), 500u);
    EXPECT_EQ(model.lines.front(), "line 100");
    EXPECT_EQ(model.counter, 600);
    model.clear();
    EXPECT_TRUE(model.lines.empty());
    EXPECT_EQ(model.counter, 0);
}

class UserInputMonitorTest : public UserInputWindowsTest
{
protected:
    // Maps are added before the start. Each must then have recorded its start call with its own
    // instance index before a test acts on it.
    void startPads(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            addPadMap(name);
        ASSERT_TRUE(start());
        for (uint32_t at = 0; at < names.size(); ++at)
            ASSERT_EQ(calls(at, 1), "start " + std::to_string(instance(at).instanceIndex()));
    }

    // Returns null when the window does not come: ASSERT macros cannot be used in a function that
    // returns a value, so callers assert the pointer themselves.
    ZvDataMonitorWindow* openMonitor(uint32_t index)
    {
        EXPECT_EQ(run(index, "InputLib.ShowDataWindow(true)"), "");
        EXPECT_TRUE(drainUntil([&] { return instance(index).monitorWindow() != nullptr; }));
        return instance(index).monitorWindow();
    }

    // Hidden windows are left out, since a closed one stays among the top-level widgets until it
    // is deleted.
    static int monitorWindows()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<ZvDataMonitorWindow*>(widget) && widget->isVisible()) ++count;
        }
        return count;
    }

    static std::vector<std::string> lines(ZvDataMonitorWindow* window)
    {
        std::vector<std::string> all;
        for (int row = 0; row < window->list()->count(); ++row)
            all.push_back(window->list()->item(row)->text().toStdString());
        return all;
    }

    // Controls carry their numeric id as object name. An unknown id, or one belonging to another
    // widget type, gives null.
    template <class Control> static Control* control(QWidget* window, int32_t id)
    {
        return window->findChild<Control*>(QString::number(id));
    }
};

TEST_F(UserInputMonitorTest, ShowDataWindowOpensOneWindowPerInstanceCascaded)
{
    startPads({"Pad A", "Pad B"});
    ZvDataMonitorWindow* first = openMonitor(0);
    ASSERT_TRUE(first);
    // The repeated request is judged further down, after the event loop has run for the second
    // pad: the pointer is unchanged and two windows are visible, not three.
    ASSERT_EQ(run(0, "InputLib.ShowDataWindow(true)"), "");
    ZvDataMonitorWindow* second = openMonitor(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(instance(0).monitorWindow(), first);
    EXPECT_EQ(monitorWindows(), 2);
    const std::string title = utf8Of(instance(0).name()) + " [" + std::to_string(instance(0).instanceIndex()) +
                              "]  File: Pad A.lua";
    EXPECT_EQ(first->windowTitle().toStdString(), title);
    // The second instance's window 20 pixels lower and to the right.
    EXPECT_EQ(second->pos() - first->pos(), QPoint(20, 20));
    for (QCheckBox* box : first->findChildren<QCheckBox*>())
        EXPECT_TRUE(box->isChecked()) << box->text().toStdString();

    ASSERT_EQ(run(0, "InputLib.ShowDataWindow(false)"), "");
    ASSERT_TRUE(drainUntil([&] { return instance(0).monitorWindow() == nullptr; }));
    // Deferred deletions wait for control to return to an event loop, which a test that only
    // processes events does not do, so they are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(monitorWindows(), 1);
}

TEST_F(UserInputMonitorTest, MonitorWindowsOpenBelowTheProgramsMainWindow)
{
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("Torvex"));
    mainWindow.setGeometry(100, 120, 400, 300);
    mainWindow.show();
    startPads({"Pad A"});
    ZvDataMonitorWindow* window = openMonitor(0);
    ASSERT_TRUE(window);
    // From the main window's corner at (100, 120) this gives (150, 370).
    EXPECT_EQ(window->pos(), mainWindow.geometry().topLeft() + QPoint(50, 250));
    EXPECT_EQ(window->parentWidget(), &mainWindow);
    // As a child the monitor would be deleted along with the local main window, so it is closed
    // first.
    window->close();
}

TEST_F(UserInputMonitorTest, SendButtonSendsTheTypedBytesWithTheirLine)
{
    startPads({"Pad A"});
    ZvDataMonitorWindow* window = openMonitor(0);
    ASSERT_TRUE(window);
    auto* edit = control<QLineEdit>(window, kMonitorEditId);
    auto* send = control<QPushButton>(window, kMonitorSendId);
    ASSERT_TRUE(edit && send);
    EXPECT_EQ(edit->maxLength(), 1000);
    // The line shows everything parsed, the device gets only what makes a message. Two bytes are
    // listed but not sent; of 90 00 40 7F the first three go out; a text starting with F0 goes out
    // whole.
    const struct
    {
        const char* text;
        std::vector<std::vector<uint8_t>> sent;
        const char* line;
    } cases[] = {
        {"90 40 7F", {{0x90, 0x40, 0x7F}}, "(Midi Out) 90 40 7F"},
        {"90 40", {}, "(Midi Out) 90 40"},
        {"F0 00 40 F7", {{0xF0, 0x00, 0x40, 0xF7}}, "(Sysex Out) F0 00 40 F7"},
        {"90  40 7F", {{0x90, 0x00, 0x40}}, "(Midi Out) 90 00 40 7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Output piles up over the cases, so only what was written after this point is compared.
        const size_t before = midi->written(0).size();
        edit->setText(QString::fromLatin1(c.text));
        send->click();
        const auto written = midi->written(0);
        EXPECT_EQ(std::vector<std::vector<uint8_t>>(written.begin() + std::ptrdiff_t(before), written.end()), c.sent);
        ASSERT_TRUE(drainUntil([&] { return !lines(window).empty() && lines(window).back() == c.line; }));
    }
    // An empty edit sends nothing and lists nothing.
    const int listed = window->list()->count();
    edit->clear();
    send->click();
    EXPECT_EQ(window->list()->count(), listed);
}

TEST_F(UserInputMonitorTest, OutDataLinesFollowTheirBoxAndTheCounterOutlivesTheWindow)
{
    startPads({"Pad A"});
    ZvDataMonitorWindow* window = openMonitor(0);
    ASSERT_TRUE(window);
    // The nil ends the argument list: F0 00 40 goes out and the F7 behind it is dropped.
    ASSERT_EQ(run(0, "InputLib.SendMidi(0xB0, 1, 2) InputLib.SendMidi(0xF0, 0x00, 0x40, nil, 0xF7)"), "");
    ASSERT_TRUE(drainUntil([&] { return window->list()->count() == 2; }));
    EXPECT_EQ(lines(window), (std::vector<std::string>{"(Midi Out) B0 01 02", "(Sysex Out) F0 00 40"}));

    control<QCheckBox>(window, kMonitorOutDataId)->click();
    EXPECT_FALSE(instance(0).showOutData());
    ASSERT_EQ(run(0, "InputLib.SendMidi(0xB0, 3, 4)"), "");
    control<QCheckBox>(window, kMonitorOutDataId)->click();
    ASSERT_EQ(run(0, "InputLib.SendMidi(0xB0, 5, 6)"), "");
    // A count of 3 shows that B0 03 04, sent while the box was off, was never listed; the four
    // writes below include it.
    ASSERT_TRUE(drainUntil([&] { return window->list()->count() == 3; }));
    EXPECT_EQ(lines(window).back(), "(Midi Out) B0 05 06");
    EXPECT_EQ(midi->written(0).size(), 4u); // sent all the same

    // 600 lines: the list keeps 500, the counter shows them all.
    for (int at = 0; at < 597; ++at)
        instance(0).postMonitorLine("line " + std::to_string(at));
    EXPECT_EQ(window->list()->count(), 500);
    EXPECT_EQ(control<QLabel>(window, kMonitorCounterId)->text(), QStringLiteral("600"));
    // The newest line stays the current row, also once old lines drop off the front.
    EXPECT_EQ(window->list()->currentRow(), 499);

    // "On idle" off stays off when the window opens again with every box ticked; the counter
    // keeps its value until "Clear list".
    control<QCheckBox>(window, kMonitorOnIdleId)->click();
    EXPECT_FALSE(instance(0).callOnIdle());
    control<QPushButton>(window, kMonitorCloseId)->click();
    EXPECT_EQ(instance(0).monitorWindow(), nullptr);
    // The old pointer must not be used after the close. The new window starts with an empty list,
    // yet shows the count of 600.
    window = openMonitor(0);
    ASSERT_TRUE(window);
    EXPECT_TRUE(control<QCheckBox>(window, kMonitorOnIdleId)->isChecked());
    EXPECT_FALSE(instance(0).callOnIdle());
    EXPECT_EQ(window->list()->count(), 0);
    EXPECT_EQ(control<QLabel>(window, kMonitorCounterId)->text(), QStringLiteral("600"));
    control<QPushButton>(window, kMonitorClearId)->click();
    EXPECT_EQ(control<QLabel>(window, kMonitorCounterId)->text(), QStringLiteral("0"));

    // A screenshot of the window with lines in it, when asked for (run under Xvfb).
    if (const char* path = std::getenv("TORVEX_MONITOR_SCREENSHOT")) {
        window->resize(520, 300);
        ASSERT_EQ(run(0, "InputLib.SendMidi(0x90, 0x40, 0x7F) InputLib.SendMidi(0x80, 0x40, 0)"), "");
        // "Clear list" emptied the list above, so these two messages alone make the count 2.
        ASSERT_TRUE(drainUntil([&] { return window->list()->count() == 2; }));
        for (int at = 0; at < 20; ++at)
            QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(path)));
    }
}

TEST_F(UserInputMonitorTest, HidSendWritesOneReport)
{
    const std::string node = startHidPad();
    ZvDataMonitorWindow* window = openMonitor(0);
    ASSERT_TRUE(window);
    control<QLineEdit>(window, kMonitorEditId)->setText(QStringLiteral("00 05 06"));
    control<QPushButton>(window, kMonitorSendId)->click();
    // The typed bytes go out as one report, the leading 00 included.
    EXPECT_EQ(hid.writes(node), (std::vector<std::vector<uint8_t>>{{0x00, 0x05, 0x06}}));
    ASSERT_TRUE(drainUntil([&] { return window->list()->count() == 1; }));
    EXPECT_EQ(lines(window).back(), "(Hid Out) 00 05 06");
    // The first argument becomes the report's first byte, so the line reads 00 07.
    ASSERT_EQ(run(0, "InputLib.WriteHid(0, 7)"), "");
    ASSERT_TRUE(drainUntil([&] { return window->list()->count() == 2; }));
    EXPECT_EQ(lines(window).back(), "(Hid Out) 00 07");
}

} // namespace
