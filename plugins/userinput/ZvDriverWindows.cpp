#include "plugins/userinput/ZvDriverWindows.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvInputDriverUser.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Zelvora::UserInput {

namespace {

QString qText(const ZvString* text)
{
    return text ? QString::fromUtf16(text->wideChars(), text->length()) : QString();
}

void nameControl(QWidget* widget, int32_t id)
{
    widget->setObjectName(QString::number(id));
}

} // namespace

ZvSettingsWindowModel ZvSettingsWindowModel::fromPreferences()
{
    ZvSettingsWindowModel model;
    ZvObjectPtr<ZvPreferences> preferences =
        ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
    if (!preferences) {
        showHostMessageBox(nullptr, ZvString::stringWithWideChars(u"Error").get(),
                           ZvString::stringWithWideChars(u"Failed to read setting!").get(), true, false);
        return model;
    }
    model.preferencesRead = true;
    ZvObjectPtr<ZvObject> value = preferences->objectForKey(ZvString::stringWithWideChars(u"enabled").get());
    const bool enabled = !value || !isNumberObject(value.get()) || static_cast<ZvNumber*>(value.get())->boolValue();
    model.enabledChecked = enabled;
    model.editMapsEnabled = enabled;
    return model;
}

QDialog* openSettingsWindow(const ZvSettingsWindowModel& model, const std::function<void()>& onEditMaps)
{
    if (!QApplication::instance()) return nullptr;
    auto* window = new QDialog(nullptr, Qt::Tool);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("  User defined inputs"));
    auto* layout = new QVBoxLayout(window);
    auto* enabled = new QCheckBox(QStringLiteral("User mapped controllers enabled"), window);
    nameControl(enabled, kEnabledCheckBoxId);
    enabled->setChecked(model.enabledChecked);
    auto* editMaps = new QPushButton(QStringLiteral("Create / Edit contoller maps"), window);
    nameControl(editMaps, kEditMapsButtonId);
    editMaps->setEnabled(model.editMapsEnabled);
    QObject::connect(editMaps, &QPushButton::clicked, window, [onEditMaps] {
        if (onEditMaps) onEditMaps();
    });
    layout->addWidget(enabled);
    layout->addWidget(editMaps);
    window->show();
    return window;
}

QDialog* openProgressWindow()
{
    if (!QApplication::instance()) return nullptr;
    auto* window = new QDialog(nullptr);
    window->setWindowTitle(QStringLiteral("External controller input mapper"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("Please wait, creating support for external controllers..."), window));
    auto* bar = new QProgressBar(window);
    nameControl(bar, kProgressBarId);
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
    window->show();
    return window;
}

void setProgress(QDialog* window, int32_t position)
{
    if (!window) return;
    if (auto* bar = window->findChild<QProgressBar*>(QString::number(kProgressBarId))) {
        bar->setValue(position);
        bar->repaint();
    }
}

void closeWindow(QDialog*& window)
{
    if (!window) return;
    window->close();
    delete window;
    window = nullptr;
}

std::u16string enteredName(const std::u16string& text)
{
    return text.substr(0, size_t(kMaxEnteredName));
}

int32_t runEnterNameDialog(const ZvStringPair& names, const std::function<void(const std::u16string&)>& accept)
{
    if (!QApplication::instance()) return 0;
    QDialog dialog;
    dialog.setWindowTitle(names.first ? qText(names.first.get()) : QStringLiteral("Enter name"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit(&dialog);
    nameControl(edit, kNameEditId);
    if (names.second) {
        edit->setText(qText(names.second.get()));
        edit->selectAll();
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const QString text = edit->text();
        const std::u16string name =
            enteredName(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
        if (accept) accept(name);
        dialog.done(1);
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, [&] { dialog.done(0); });
    return dialog.exec();
}

} // namespace Zelvora::UserInput
