/*
 * Drives the mapping wizard through its real widgets, which are found by step number and numeric
 * id. Message boxes are recorded in `shown` and questions take their replies from `answers`, while
 * name prompts take theirs from `names`. A prompt blocks the click that opens it, so its reply has
 * to be queued before that click. On top of choose(), pick() and click() sit assign() and
 * makeDeckMap(), which carry out whole user actions. State changes are then read back from the
 * widgets, the wizard's state, the host's recorded writes or the map file.
 */
#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "contract/ZvPlayerIds.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/userinput/ZvUserText.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::UserInput;

// Fontconfig keeps a small cache from Qt's first font lookup until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its exact C name and skips leaks whose call stack goes
    // through the named library.
    return "leak:libfontconfig.so\n";
}

namespace WizardTest {

void WizardFixture::SetUpTestSuite()
{
    // A process may hold only one QApplication, so later suites reuse the first.
    if (application) return;
    // The final 0 keeps a platform already set in the environment, so the tests can also run on a
    // real or virtual display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "plugins_WizardTest";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
}

WizardFixture::WizardFixture()
{
    auto made = std::make_unique<ZvMappingWizard>(*driver);
    // The driver takes ownership below; this plain pointer, taken before the move, is only for
    // access.
    wizard = made.get();
    driver->setWizard(std::move(made));
    setMessageBoxAsker([this](const ZvMessageBoxRequest& request) {
        shown.push_back({utf8Of(request.caption), utf8Of(request.text), request.kind, request.owner});
        // Boxes that ask nothing, and questions with no reply queued, count as confirmed; only a
        // real question uses up an entry of `answers`.
        if (request.kind != ZvMessageBoxKind::question || answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

WizardFixture::~WizardFixture()
{
    QTimer::singleShot(0, [] {}); // nothing of a prompt may stay queued
    QApplication::processEvents();
}

bool WizardFixture::startDriver()
{
    const bool started = start();
    const std::string constants = readSystemFile("engineparams.lua");
    const std::pair<const char*, uint32_t> parameters[] = {{"PlayerParameter_Run", PlayerParameter_Run},
                                                            {"PlayerParameter_TrackIsLoaded", PlayerParameter_TrackIsLoaded},
                                                            {"PlayerParameter_TimeStretchEnabled", PlayerParameter_TimeStretchEnabled},
                                                            {"PlayerParameter_HL_Play", PlayerParameter_HL_Play}};
    // The first name stands for all four: if it is already in the file, nothing is added, so
    // starting the driver again does not repeat the lines.
    if (constants.find(parameters[0].first) == std::string::npos) {
        std::string lines;
        for (const auto& [name, id] : parameters)
            lines += "zvx." + std::string(name) + " = " + std::to_string(id) + "\r\n";
        writeSystemFile("engineparams.lua", constants + lines);
    }
    return started;
}

void WizardFixture::openWizard()
{
    startDriver();
    wizard->openWizard();
    ASSERT_TRUE(wizard->frame());
}

// Has to be called before the click that opens the prompt. An empty queue and a queued nullopt
// both cancel the prompt.
void WizardFixture::answerNamePrompt()
{
    // Runs inside the prompt's own event loop.
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answerNamePrompt(); // not up yet: look again on the next turn
            return;
        }
        // Notes whether the main window was enabled while the prompt was up, for tests to check
        // afterwards.
        if (mainWindow) mainEnabledDuringPrompt.push_back(mainWindow->isEnabled());
        std::optional<QString> name;
        if (!names.empty()) {
            name = names.front();
            names.pop_front();
        }
        if (!name) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit*>(QString::number(kNameEditId))->setText(*name);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

bool WizardFixture::choose(int32_t step, int32_t id, const QString& text)
{
    auto* combo = control<QComboBox>(step, id);
    const int32_t at = combo ? combo->findText(text) : -1;
    if (at < 0) return false;
    combo->setCurrentIndex(at);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // it is sent by hand.
    emit combo->activated(at);
    return true;
}

void WizardFixture::click(int32_t step, int32_t id)
{
    if (id == 1116) answerNamePrompt();
    // A missing button is passed over silently, so a test has to check the effect of the click.
    if (auto* button = control<QAbstractButton>(step, id)) button->click();
}

QStringList WizardFixture::items(int32_t step, int32_t id) const
{
    QStringList texts;
    if (auto* combo = Zelvora::UserInput::wizardControl<QComboBox>(page(step), id))
        for (int32_t at = 0; at < combo->count(); ++at) texts << combo->itemText(at);
    return texts;
}

QStringList WizardFixture::rows(int32_t step, int32_t id) const
{
    // An id without a list gives the same empty result as an empty list.
    QStringList texts;
    auto* list = control<QListWidget>(step, id);
    for (int32_t at = 0; list && at < list->count(); ++at) texts << list->item(at)->text();
    return texts;
}

bool WizardFixture::pick(int32_t step, int32_t id, const QString& text)
{
    auto* list = control<QListWidget>(step, id);
    const auto found = list ? list->findItems(text, Qt::MatchExactly) : QList<QListWidgetItem*>();
    if (found.isEmpty()) return false;
    list->setCurrentItem(found.first());
    return true;
}

void WizardFixture::answerAndClick(int32_t step, int32_t id, const std::optional<QString>& answer)
{
    names.push_back(answer);
    // A second reply would find no prompt, keep queuing itself and answer whichever dialog came up
    // next.
    if (id != 1116) answerNamePrompt(); // click() answers New's prompt itself
    click(step, id);
}

void WizardFixture::assign(const QString& shift, const QString& control, const QString& section,
                           const QString& function)
{
    // Shift key and section come first because they decide which rows the control and function
    // lists offer.
    ASSERT_TRUE(choose(1, 1139, shift));
    ASSERT_TRUE(choose(1, 1138, section));
    ASSERT_TRUE(pick(1, 1136, control)) << control.toStdString();
    ASSERT_TRUE(pick(1, 1137, function)) << function.toStdString();
    click(1, 1120);
}

std::vector<float> WizardFixture::writesOf(uint32_t deck, uint32_t id)
{
    std::vector<float> values;
    // Values come in the order written, counted from the last clearRecords().
    for (const auto& write : host.controller(deck).writes())
        if (write.id == id) values.push_back(write.value);
    return values;
}

void WizardFixture::showStep(int32_t step)
{
    wizard->tabControl()->setCurrentIndex(step);
}

void WizardFixture::makeDeckMap(bool hidMap)
{
    // The ports are added first, so they exist when the drop-down builds its list.
    midi->addSource("Pad Port");
    midi->addDestination("Pad Port");
    if (hidMap) hidNode = addHidDevice(0x1234, 0x5678, "Hid Pad");
    openWizard();
    answerAndClick(0, 1116, QStringLiteral("Deck"));
    control<QComboBox>(0, 1114)->showPopup(); // the list is built as it drops down
    control<QComboBox>(0, 1114)->hidePopup();
    ASSERT_TRUE(choose(0, 1114, hidMap ? QStringLiteral("(Hid) Hid Pad") : QStringLiteral("(Midi) Pad Port")));
}

// Puts named controls straight into the state without learning them from input, then writes them
// to the open map.
void WizardFixture::nameControls(std::initializer_list<NamedControl> controls)
{
    ZvWizardState& state = wizard->state();
    for (const NamedControl& named : controls) {
        ZvAssignedControl control;
        control.code0 = 0x90;
        control.code = named.code;
        control.value2 = 0x7F;
        control.name = stringFromUtf8(named.name);
        control.controlType = named.type;
        state.insertAssignedControl(control);
    }
    ZvMapHeader header;
    header.resetScalars();
    // The header goes from openMap() into the rewrite, so the map must open before its sections
    // are written.
    ASSERT_TRUE(state.generator->openMap(state.generator->filePath().get(), &header));
    ASSERT_TRUE(state.generator->rewriteControlSections(header, state.assignedControls, state.assignments,
                                                        state.directConnectLines));
}

std::string WizardFixture::mapFile(const std::string& fileName) const
{
    // Binary mode keeps each "\r\n" as it stands in the file; a file that cannot be opened gives
    // an empty string.
    std::ifstream file(ZvInputDriverUser::mapFolderPath() + "/" + fileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace WizardTest
