// The user-mapping plug-in's windows on Qt's offscreen platform: the settings window's controls
// follow the "enabled" preference, a second open raises no second window, and the "Enter name"
// dialog hands on at most 259 characters.
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/userinput/ZvDriverWindows.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;

namespace {

class UserInputWindowsTest : public UserInputFixture
{
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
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
        window->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(driver->settingsWindow(), nullptr);
    }
    storeEnabled(nullptr);
}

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
    QTimer::singleShot(0, [text, ok] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* edit = dialog->findChild<QLineEdit*>(QString::number(kNameEditId));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!edit || !buttons) return;
        edit->setText(text);
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

TEST_F(UserInputWindowsTest, EnterNameHandsOnAtMost259Characters)
{
    ZvStringPair names{ZvString::stringWithWideChars(u"Name of the map"), ZvString::stringWithWideChars(u"old")};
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

} // namespace
