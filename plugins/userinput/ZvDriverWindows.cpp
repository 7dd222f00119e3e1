/*
 * Reads the plug-in's stored on/off setting into a plain model and builds Qt dialogs that report
 * back through callbacks; no window here writes a preference itself. Controls are named by their
 * numeric ids: the click handler turns that name back into an id, and the progress update finds
 * its bar by it. The settings and progress windows are heap objects shown without blocking, while
 * the name dialog sits on the stack and blocks until it is answered.
 */
#include "plugins/userinput/ZvDriverWindows.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvInputDriverUser.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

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
    // Only a number that reads as false means off; an absent value or one of another type counts
    // as on. The type test must come before the cast.
    const bool enabled = !value || !isNumberObject(value.get()) || static_cast<ZvNumber*>(value.get())->boolValue();
    model.enabledChecked = enabled;
    model.editMapsEnabled = enabled;
    return model;
}

namespace {

// The settings window: its close box (and Escape) are handed on once, before the window goes.
class ZvSettingsWindow final : public QDialog
{
public:
    explicit ZvSettingsWindow(std::function<void()> closing)
        : QDialog(programMainWindow(), Qt::Tool), closing_(std::move(closing))
    {
        // Qt deletes the window after a close or a reject, so an opener that keeps the pointer
        // must drop it when `closing` runs.
        setAttribute(Qt::WA_DeleteOnClose);
    }
    void reject() override
    {
        notifyClosing();
        QDialog::reject();
    }

protected:
    // Not the dialog's own handling, which would reject (and refuse the close when that leaves
    // the window up).
    void closeEvent(QCloseEvent* event) override
    {
        notifyClosing();
        event->accept();
    }

private:
    void notifyClosing()
    {
        // The member is emptied before the call, so a second close, or one made from inside the
        // callback, finds nothing to run.
        if (std::function<void()> closing = std::exchange(closing_, nullptr)) closing();
    }
    std::function<void()> closing_;
};

} // namespace

QWidget* programMainWindow()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == QStringLiteral("Torvex") && !qobject_cast<QDialog*>(widget)) return widget;
    return nullptr;
}

QDialog* openSettingsWindow(const ZvSettingsWindowModel& model, ZvSettingsWindowHandlers handlers)
{
    if (!QApplication::instance()) return nullptr;
    auto* window = new ZvSettingsWindow(std::move(handlers.closing));
    window->setWindowTitle(QStringLiteral("  User defined inputs"));
    auto* layout = new QVBoxLayout(window);
    auto* enabled = new QCheckBox(QStringLiteral("User mapped controllers enabled"), window);
    nameControl(enabled, kEnabledCheckBoxId);
    enabled->setChecked(model.enabledChecked);
    auto* editMaps = new QPushButton(QStringLiteral("Create / Edit contoller maps"), window);
    nameControl(editMaps, kEditMapsButtonId);
    editMaps->setEnabled(model.editMapsEnabled);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(enabled), static_cast<QAbstractButton*>(editMaps)}) {
        const int32_t id = button->objectName().toInt();
        // The window is the connection's context, so the connection ends with it. Only the id is
        // passed on, not the check box's new state.
        QObject::connect(button, &QAbstractButton::clicked, window, [clicked = handlers.clicked, id] {
            if (clicked) clicked(id);
        });
    }
    layout->addWidget(enabled);
    layout->addWidget(editMaps);
    window->show();
    return window;
}

QDialog* openProgressWindow()
{
    if (!QApplication::instance()) return nullptr;
    // There is no delete-on-close here: a user who closes this window only hides it, and the
    // pointer stays usable for setProgress until closeWindow deletes it.
    auto* window = new QDialog(programMainWindow());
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
        // Paints at once; a queued repaint would not show while the caller keeps the GUI thread
        // busy.
        bar->repaint();
    }
}

void closeWindow(QDialog*& window)
{
    if (!window) return;
    window->close();
    // close() has already run the close event, so a settings window has reported its closing
    // before this frees it.
    delete window;
    window = nullptr;
}

std::u16string enteredName(const std::u16string& text)
{
    // Counts UTF-16 units: 300 units are cut to 259, 20 stay as they are, and an empty text stays
    // empty.
    return text.substr(0, size_t(kMaxEnteredName));
}

int32_t runEnterNameDialog(const ZvStringPair& names, const std::function<void(const std::u16string&)>& accept)
{
    if (!QApplication::instance()) return 0;
    QDialog dialog(programMainWindow());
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
        // The callback runs while the dialog is still up. Capturing locals by reference works
        // because exec() below returns only after the dialog is done.
        if (accept) accept(name);
        dialog.done(1);
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, [&] { dialog.done(0); });
    // Escape and the close box reject the dialog, which also answers 0 without calling `accept`.
    return dialog.exec();
}

} // namespace Zelvora::UserInput
