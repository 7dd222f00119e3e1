/*
 * Turns a dialog template into a Qt dialog and reaches its controls by item id. buildWindow
 * creates the widgets, connects their signals to the virtual handlers and calls onInitDialog;
 * doModal then runs the dialog and deletes it, while create leaves it hidden for showWindow. Item
 * calls go through itemWidget and do nothing, or answer a default, when the window, the id or a
 * fitting widget type is missing. Qt can delete the dialog from outside, for instance with its
 * owner, so it is held by QPointer and its destroyed signal leads to onDestroy.
 */
#include "gui/ZvDialog.h"

#include "gui/ZvDialogUnits.h"
#include "gui/ZvQtString.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <map>

namespace Zelvora::Gui {

namespace {

constexpr int32_t defaultProgressStep = 10;
constexpr const char* stepProperty = "zvStep";

// Escape and the close box reach the dialog's cancel handler, as they do in the native dialog
// manager; closing never bypasses the subclass.
class DialogWidget : public QDialog
{
public:
    DialogWidget(QWidget* owner, std::function<void()> cancel) : QDialog(owner), cancel_(std::move(cancel)) {}
    // QDialog's own reject is not called: ending the dialog is left to the handler, which gets
    // there through endDialog. For a modal dialog that means done, which does not call reject, so
    // this does not loop.
    void reject() override { cancel_(); }

private:
    // Calls back into the ZvDialog, whose destructor deletes this widget, so the captured pointer
    // does not outlive its object.
    std::function<void()> cancel_;
};

} // namespace

struct ZvDialog::Window
{
    // Becomes null by itself when Qt deletes the dialog; isWindow relies on that.
    QPointer<DialogWidget> dialog;
    std::map<int32_t, QPointer<QWidget>> items;
    std::map<int32_t, QTimer*> timers;
    bool modal = false;
};

// The template is read when the window is built, so the texts it points to must last until then.
ZvDialog::ZvDialog(const ZvDialogTemplate& dialogTemplate) : template_(dialogTemplate) {}

ZvDialog::~ZvDialog()
{
    if (window_ && window_->dialog) {
        // The handlers must not run into a half-destroyed subclass: a subclass's destructor has
        // already run here, so the window goes without onDestroy.
        QObject::disconnect(window_->dialog, nullptr, nullptr, nullptr);
        delete window_->dialog.data();
    }
}

bool ZvDialog::buildWindow(QWidget* owner, bool modal)
{
    // One window at a time: a second call fails and leaves the first as it is.
    if (isWindow())
        return false;
    window_ = std::make_unique<Window>();
    window_->modal = modal;
    auto* dialog = new DialogWidget(owner, [this] { onCommand(ZvDialogIdCancel); });
    window_->dialog = dialog;
    // Laid out in units of the font the dialog shows, so every text has the room it was given.
    const ZvDialogUnits units = ZvDialogUnits::forFont(dialog->font());
    dialog->setWindowTitle(QString::fromUtf16(template_.caption ? template_.caption : u""));
    dialog->setFixedSize(units.toPixelsX(template_.width), units.toPixelsY(template_.height));
    dialog->setObjectName(QStringLiteral("dialog%1").arg(template_.resourceId));

    for (int32_t index = 0; index < template_.itemCount; ++index) {
        const ZvDialogItem& item = template_.items[index];
        const QString text = QString::fromUtf16(item.text ? item.text : u"");
        QWidget* widget = nullptr;
        const int32_t id = item.id;
        switch (item.kind) {
        case ZvDialogItemKind::Static:
        case ZvDialogItemKind::CentredStatic: {
            auto* label = new QLabel(text, dialog);
            label->setWordWrap(true);
            label->setAlignment(item.kind == ZvDialogItemKind::CentredStatic ? Qt::AlignHCenter | Qt::AlignTop
                                                                             : Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ZvDialogItemKind::Icon: {
            auto* label = new QLabel(dialog);
            label->setPixmap(dialog->style()->standardIcon(QStyle::SP_MediaPlay).pixmap(32, 32));
            widget = label;
            break;
        }
        case ZvDialogItemKind::Edit: {
            // The text is set before the signal is connected, so the initial text does not call
            // onEditChange.
            auto* edit = new QLineEdit(text, dialog);
            QObject::connect(edit, &QLineEdit::textChanged, dialog, [this, id] { onEditChange(id); });
            widget = edit;
            break;
        }
        case ZvDialogItemKind::Button:
        case ZvDialogItemKind::DefaultButton: {
            auto* button = new QPushButton(text, dialog);
            // Inside a QDialog a push button is auto-default unless told otherwise and would take
            // Enter while focused; this way Enter stays with the declared default button.
            button->setAutoDefault(false);
            button->setDefault(item.kind == ZvDialogItemKind::DefaultButton);
            QObject::connect(button, &QPushButton::clicked, dialog, [this, id] { onCommand(id); });
            widget = button;
            break;
        }
        case ZvDialogItemKind::CheckBox: {
            auto* box = new QCheckBox(text, dialog);
            // clicked is not emitted by setChecked, so checkItem does not call onCommand.
            QObject::connect(box, &QCheckBox::clicked, dialog, [this, id] { onCommand(id); });
            widget = box;
            break;
        }
        case ZvDialogItemKind::ComboBox: {
            auto* combo = new QComboBox(dialog);
            QObject::connect(combo, &QComboBox::currentIndexChanged, dialog, [this, id] { onSelectionChange(id); });
            widget = combo;
            break;
        }
        case ZvDialogItemKind::ListBox: {
            auto* list = new QListWidget(dialog);
            QObject::connect(list, &QListWidget::currentRowChanged, dialog, [this, id] { onSelectionChange(id); });
            widget = list;
            break;
        }
        case ZvDialogItemKind::ProgressBar: {
            auto* bar = new QProgressBar(dialog);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            bar->setProperty(stepProperty, defaultProgressStep);
            widget = bar;
            break;
        }
        case ZvDialogItemKind::Trackbar: {
            auto* slider = new QSlider(Qt::Horizontal, dialog);
            QObject::connect(slider, &QSlider::valueChanged, dialog, [this, id] { onScroll(id); });
            widget = slider;
            break;
        }
        case ZvDialogItemKind::UpDown: {
            auto* spin = new QSpinBox(dialog);
            QObject::connect(spin, &QSpinBox::valueChanged, dialog, [this, id] { onScroll(id); });
            widget = spin;
            break;
        }
        case ZvDialogItemKind::Custom:
            // An override has to return a widget, and one with this dialog as its parent, which
            // places it in the window and deletes it with the rest. It runs before onInitDialog
            // and before its id can be looked up.
            widget = createCustomItem(id, dialog);
            break;
        }
        assert(widget);
        widget->setObjectName(QStringLiteral("item%1").arg(id));
        int32_t height = units.toPixelsY(item.height);
        // A drop-down list's height counts its open list; the closed box is one line and must
        // not cover the controls below it.
        if (item.kind == ZvDialogItemKind::ComboBox)
            height = std::min(height, widget->sizeHint().height());
        widget->setGeometry(units.toPixelsX(item.x), units.toPixelsY(item.y), units.toPixelsX(item.width), height);
        // Ids should be unique: of several widgets with one id the last is the one found here,
        // though signals of the others still arrive under it.
        window_->items[id] = widget;
    }

    // However the window goes (endDialog, destroyWindow, its owner's destruction), the subclass
    // hears of it once and the timers stop.
    QObject::connect(dialog, &QObject::destroyed, [this] {
        // The timers are children of the dialog, which deletes them itself, so the entries are
        // just forgotten.
        for (auto& timer : window_->timers)
            timer.second = nullptr;
        window_->timers.clear();
        // Qt has cleared the QPointer by now, so in onDestroy isWindow is false and item calls
        // find nothing.
        onDestroy();
    });
    // The widgets exist and are connected, but the dialog is not shown yet; values set here can
    // already reach onEditChange, onSelectionChange and onScroll.
    onInitDialog();
    return true;
}

int32_t ZvDialog::doModal(QWidget* owner)
{
    if (!buildWindow(owner, true))
        return -1;
    // With a local QPointer no member is read once exec returns, and a dialog that was deleted
    // while it ran is not deleted again.
    QPointer<DialogWidget> dialog = window_->dialog;
    const int32_t result = dialog->exec();
    if (dialog)
        delete dialog.data();
    return result;
}

bool ZvDialog::create(QWidget* owner) { return buildWindow(owner, false); }

void ZvDialog::showWindow(bool shown)
{
    if (isWindow())
        window_->dialog->setVisible(shown);
}

void ZvDialog::endDialog(int32_t result)
{
    if (!isWindow())
        return;
    // done hides the dialog and makes exec return the result to doModal, which deletes it. Nobody
    // waits for a modeless window, so there the result is dropped and the window deleted at once.
    if (window_->modal)
        window_->dialog->done(result);
    else
        destroyWindow();
}

void ZvDialog::destroyWindow()
{
    // onDestroy runs inside this delete, before the call returns.
    if (isWindow())
        delete window_->dialog.data();
}

bool ZvDialog::isWindow() const noexcept { return window_ && window_->dialog; }

void ZvDialog::centerWindow()
{
    if (!isWindow())
        return;
    QWidget* dialog = window_->dialog;
    QRect area;
    // A visible owner is preferred to the primary screen. An area of 1001 by 801 at 0, 0 has its
    // centre at 500, 400, so a dialog of 300 by 200 goes to 350, 300.
    if (QWidget* owner = dialog->parentWidget(); owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* screen = QApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

QWidget* ZvDialog::window() const noexcept { return isWindow() ? window_->dialog.data() : nullptr; }

// The lookup behind the item calls. Its null needs no test before qobject_cast, which passes null
// on, so the cast chains fall through to their defaults.
QWidget* ZvDialog::itemWidget(int32_t id) const
{
    if (!isWindow())
        return nullptr;
    auto found = window_->items.find(id);
    return found == window_->items.end() ? nullptr : found->second.data();
}

void ZvDialog::setWindowText(const ZvString* text)
{
    if (isWindow())
        window_->dialog->setWindowTitle(toQString(text));
}

ZvObjectPtr<ZvString> ZvDialog::windowText() const
{
    return isWindow() ? fromQString(window_->dialog->windowTitle()) : nullptr;
}

void ZvDialog::setItemText(int32_t id, const ZvString* text)
{
    // QAbstractButton covers push buttons and check boxes alike. A combo box takes text here when
    // it is editable, which those made by buildWindow are not by default. A changed text in an
    // edit calls onEditChange.
    QWidget* widget = itemWidget(id);
    const QString value = toQString(text);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->isEditable())
        combo->setEditText(value);
}

void ZvDialog::setItemText(int32_t id, const char16_t* text)
{
    setItemText(id, ZvString::stringWithWideChars(text).get());
}

ZvObjectPtr<ZvString> ZvDialog::itemText(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return fromQString(label->text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return fromQString(edit->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return fromQString(button->text());
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return fromQString(combo->currentText());
    return nullptr;
}

void ZvDialog::checkItem(int32_t id, bool checked)
{
    if (auto* button = qobject_cast<QAbstractButton*>(itemWidget(id)); button && button->isCheckable())
        button->setChecked(checked);
}

bool ZvDialog::isItemChecked(int32_t id) const
{
    auto* button = qobject_cast<QAbstractButton*>(itemWidget(id));
    return button && button->isChecked();
}

void ZvDialog::enableItem(int32_t id, bool enabled)
{
    if (QWidget* widget = itemWidget(id))
        widget->setEnabled(enabled);
}

bool ZvDialog::isItemEnabled(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    // This is also false while the dialog itself is disabled, whatever enableItem set.
    return widget && widget->isEnabled();
}

void ZvDialog::showItem(int32_t id, bool shown)
{
    if (QWidget* widget = itemWidget(id))
        widget->setVisible(shown);
}

bool ZvDialog::isItemShown(int32_t id) const
{
    // Asked of the control itself, so it answers the same before the window is shown.
    QWidget* widget = itemWidget(id);
    return widget && !widget->isHidden();
}

void ZvDialog::moveItem(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Pixels inside the dialog, as itemX and its neighbours return them, not the template's dialog
    // units.
    if (QWidget* widget = itemWidget(id))
        widget->setGeometry(x, y, width, height);
}

void ZvDialog::resizeItem(int32_t id, int32_t width, int32_t height)
{
    if (QWidget* widget = itemWidget(id))
        widget->resize(width, height);
}

int32_t ZvDialog::itemX(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    return widget ? widget->x() : 0;
}

int32_t ZvDialog::itemY(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    return widget ? widget->y() : 0;
}

int32_t ZvDialog::itemWidth(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    return widget ? widget->width() : 0;
}

int32_t ZvDialog::itemHeight(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    return widget ? widget->height() : 0;
}

int32_t ZvDialog::addString(int32_t id, const ZvString* text)
{
    QWidget* widget = itemWidget(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The first entry of an empty combo box becomes its selection, so onSelectionChange runs
        // inside this call; a list box selects nothing.
        combo->addItem(toQString(text));
        return combo->count() - 1;
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->addItem(toQString(text));
        return list->count() - 1;
    }
    return -1;
}

void ZvDialog::resetContent(int32_t id)
{
    QWidget* widget = itemWidget(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->clear();
    else if (auto* list = qobject_cast<QListWidget*>(widget))
        list->clear();
}

int32_t ZvDialog::entryCount(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->count();
    if (auto* list = qobject_cast<QListWidget*>(widget))
        return list->count();
    return 0;
}

void ZvDialog::setCurrentSelection(int32_t id, int32_t index)
{
    QWidget* widget = itemWidget(id);
    // An index of -1 clears the selection. A change is reported through onSelectionChange as if
    // the user had made it.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setCurrentIndex(index);
    else if (auto* list = qobject_cast<QListWidget*>(widget))
        list->setCurrentRow(index);
}

int32_t ZvDialog::currentSelection(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentIndex();
    if (auto* list = qobject_cast<QListWidget*>(widget))
        return list->currentRow();
    return -1;
}

QWidget* ZvDialog::createCustomItem(int32_t, QWidget* parent) { return new QWidget(parent); }

ZvObjectPtr<ZvString> ZvDialog::entryText(int32_t id, int32_t index) const
{
    QWidget* widget = itemWidget(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && index >= 0 && index < combo->count())
        return fromQString(combo->itemText(index));
    if (auto* list = qobject_cast<QListWidget*>(widget); list && index >= 0 && index < list->count())
        return fromQString(list->item(index)->text());
    return nullptr;
}

void ZvDialog::removeEntry(int32_t id, int32_t index)
{
    // takeItem detaches the list item and leaves its deletion to the caller; a combo box frees its
    // own entry.
    QWidget* widget = itemWidget(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && index >= 0 && index < combo->count())
        combo->removeItem(index);
    else if (auto* list = qobject_cast<QListWidget*>(widget); list && index >= 0 && index < list->count())
        delete list->takeItem(index);
}

int32_t ZvDialog::findString(int32_t id, const ZvString* text, int32_t after) const
{
    const int32_t count = entryCount(id);
    if (count == 0 || !text)
        return -1;
    const QString wanted = toQString(text);
    int32_t prefix = -1;
    for (int32_t step = 0; step < count; ++step) {
        // The search starts behind the given entry and wraps round to end on it: with 3 entries,
        // after 1 gives the order 2, 0, 1, and after -1 gives 0, 1, 2. after must be at least -1
        // to keep the index in range.
        const int32_t index = (after + 1 + step) % count;
        const QString entry = toQString(entryText(id, index).get());
        // An exact match wins over a prefix met earlier: for "deck 1" among "Deck 10" and "Deck
        // 1", entry 0 is remembered as a prefix and entry 1 is returned. Failing that, the first
        // prefix in search order is the answer.
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0)
            return index;
        if (prefix < 0 && entry.startsWith(wanted, Qt::CaseInsensitive))
            prefix = index;
    }
    return prefix;
}

int32_t ZvDialog::selectString(int32_t id, const ZvString* text, int32_t after)
{
    const int32_t index = findString(id, text, after);
    if (index >= 0)
        setCurrentSelection(id, index);
    return index;
}

void ZvDialog::setRange(int32_t id, int32_t minimum, int32_t maximum)
{
    // A slider or spin box whose value falls outside the new range is moved into it, which calls
    // onScroll.
    QWidget* widget = itemWidget(id);
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        bar->setRange(minimum, maximum);
    else if (auto* slider = qobject_cast<QSlider*>(widget))
        slider->setRange(minimum, maximum);
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        spin->setRange(minimum, maximum);
}

void ZvDialog::setPosition(int32_t id, int32_t value)
{
    // Set the range first: a progress bar ignores a value outside it, while a slider or spin box
    // takes the nearest limit. A changed slider or spin box value calls onScroll.
    QWidget* widget = itemWidget(id);
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        bar->setValue(value);
    else if (auto* slider = qobject_cast<QSlider*>(widget))
        slider->setValue(value);
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        spin->setValue(value);
}

int32_t ZvDialog::position(int32_t id) const
{
    QWidget* widget = itemWidget(id);
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        return bar->value();
    if (auto* slider = qobject_cast<QSlider*>(widget))
        return slider->value();
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        return spin->value();
    return 0;
}

void ZvDialog::setStep(int32_t id, int32_t step)
{
    if (auto* bar = qobject_cast<QProgressBar*>(itemWidget(id)))
        bar->setProperty(stepProperty, step);
}

void ZvDialog::stepIt(int32_t id)
{
    auto* bar = qobject_cast<QProgressBar*>(itemWidget(id));
    if (!bar)
        return;
    // Past the maximum the excess carries on from the minimum: in 0..100, value 95 and step 10
    // give 105, then 5. Exactly 100 is kept, so the bar shows full before the next step takes it
    // to 10.
    int32_t next = bar->value() + bar->property(stepProperty).toInt();
    if (next > bar->maximum())
        next = bar->minimum() + (next - bar->maximum());
    bar->setValue(next);
}

void ZvDialog::setTimer(int32_t timerId, int32_t milliseconds)
{
    if (!isWindow())
        return;
    // A reference into the map, so the assignment below stores the new timer. An id already in use
    // keeps its timer, which start restarts with the new interval.
    QTimer*& timer = window_->timers[timerId];
    if (!timer) {
        timer = new QTimer(window_->dialog);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, window_->dialog, [this, timerId] { onTimer(timerId); });
    }
    timer->start(milliseconds);
}

void ZvDialog::killTimer(int32_t timerId)
{
    if (!isWindow())
        return;
    // The entry goes along with the timer, so a later setTimer for this id makes a new one instead
    // of using a dead pointer.
    auto found = window_->timers.find(timerId);
    if (found == window_->timers.end())
        return;
    delete found->second;
    window_->timers.erase(found);
}

void ZvDialog::onCommand(int32_t id)
{
    // An override that does not pass these ids on must end the dialog itself, since Escape, the
    // close box and the OK button close nothing on their own.
    if (id == ZvDialogIdOk || id == ZvDialogIdCancel)
        endDialog(id);
}

// Handlers and timers can run inside this call, so the dialog may be gone when it returns.
void ZvDialog::pumpPendingMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace Zelvora::Gui
