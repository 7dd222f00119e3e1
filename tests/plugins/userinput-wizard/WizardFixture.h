// The mapping wizard's test fixture: the user-mapping fixture's driver started on the fake host
// with a wizard of its own, Qt on the offscreen platform, message boxes answered from a queue
// and recorded with their owners, and helpers that press the wizard's controls by id.
#pragma once

#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/userinput/ZvDriverWindows.h"
#include "plugins/userinput/wizard/ZvMappingWizard.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <QComboBox>
#include <QStringList>

#include <deque>
#include <string>
#include <vector>

class QApplication;

namespace WizardTest {

struct Box
{
    std::string caption;
    std::string text;
    Zelvora::ZvMessageBoxKind kind;
    QWidget* owner;
};

class WizardFixture : public UserInputTest::UserInputFixture
{
protected:
    static void SetUpTestSuite();

    WizardFixture();
    ~WizardFixture() override;

    // The driver starts (system scripts installed) and the wizard opens.
    void openWizard();
    QWidget* page(int32_t step) const { return wizard->page(step); }
    template <typename T>
    T* control(int32_t step, int32_t id) const
    {
        T* found = Zelvora::UserInput::wizardControl<T>(page(step), id);
        EXPECT_TRUE(found) << "control " << id << " of step " << step + 1;
        return found;
    }
    // Selects the combo item with that text as the user would; false when there is none.
    bool choose(int32_t step, int32_t id, const QString& text);
    void click(int32_t step, int32_t id);
    QStringList items(int32_t step, int32_t id) const;
    std::string mapFile(const std::string& fileName) const;

    // The next answers of question boxes (Yes when empty) and of the name prompt (Cancel when
    // empty: std::nullopt presses Cancel).
    std::deque<bool> answers;
    std::deque<std::optional<QString>> names;
    std::vector<Box> shown;

    // Answers the next name prompt from `names`; records whether `mainWindow` took input then.
    void answerNamePrompt();

    Zelvora::UserInput::ZvMappingWizard* wizard = nullptr;
    QWidget* mainWindow = nullptr;
    std::vector<bool> mainEnabledDuringPrompt;
    static inline QApplication* application = nullptr;
};

} // namespace WizardTest
