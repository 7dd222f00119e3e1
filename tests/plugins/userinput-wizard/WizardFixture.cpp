#include "tests/plugins/userinput-wizard/WizardFixture.h"

#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/userinput/ZvUserText.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::UserInput;

namespace WizardTest {

void WizardFixture::SetUpTestSuite()
{
    if (application) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "plugins_WizardTest";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
}

WizardFixture::WizardFixture()
{
    auto made = std::make_unique<ZvMappingWizard>(*driver);
    wizard = made.get();
    driver->setWizard(std::move(made));
    setMessageBoxAsker([this](const ZvMessageBoxRequest& request) {
        shown.push_back({utf8Of(request.caption), utf8Of(request.text), request.kind, request.owner});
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

void WizardFixture::openWizard()
{
    start();
    wizard->openWizard();
    ASSERT_TRUE(wizard->frame());
}

void WizardFixture::answerNamePrompt()
{
    // Runs inside the prompt's own event loop.
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answerNamePrompt(); // not up yet: look again on the next turn
            return;
        }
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
    emit combo->activated(at);
    return true;
}

void WizardFixture::click(int32_t step, int32_t id)
{
    if (id == 1116) answerNamePrompt();
    if (auto* button = control<QAbstractButton>(step, id)) button->click();
}

QStringList WizardFixture::items(int32_t step, int32_t id) const
{
    QStringList texts;
    if (auto* combo = Zelvora::UserInput::wizardControl<QComboBox>(page(step), id))
        for (int32_t at = 0; at < combo->count(); ++at) texts << combo->itemText(at);
    return texts;
}

std::string WizardFixture::mapFile(const std::string& fileName) const
{
    std::ifstream file(ZvInputDriverUser::mapFolderPath() + "/" + fileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace WizardTest
