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

    // The driver starts on the fake host, its system scripts installed with the engine's names
    // of the deck parameters the tests' maps use (the fake decks name none).
    bool startDriver();
    // The driver starts and the wizard opens.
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
    // The texts of a list's rows.
    QStringList rows(int32_t step, int32_t id) const;
    // Selects the list row with that text; false when there is none.
    bool pick(int32_t step, int32_t id, const QString& text);
    // Answers the command's name prompt with `answer` (nullopt: Cancel) and presses the button.
    void answerAndClick(int32_t step, int32_t id, const std::optional<QString>& answer);
    // Step 2's Assign of `control` to `function` of `section` under the shift key `shift`.
    void assign(const QString& shift, const QString& control, const QString& section, const QString& function);
    // The values a deck wrote to one parameter since its records were last cleared.
    std::vector<float> writesOf(uint32_t deck, uint32_t id);
    // The tab of a step, as the user picks it.
    void showStep(int32_t step);
    // The wizard open on a new map "Deck" bound to the port "Pad Port" (MIDI) or to an in-memory
    // HID device "Hid Pad" (HID); its instance runs.
    void makeDeckMap(bool hidMap);
    // The in-memory HID device of a HID deck map.
    std::string hidNode;
    struct NamedControl
    {
        const char* name;
        int32_t type;
        int32_t code; // MIDI: instance, status and data1 as the callback looks them up (0x09024)
    };
    // Names MIDI controls (status 90, value 7F) as Save would and writes them to the map.
    void nameControls(std::initializer_list<NamedControl> controls);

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
