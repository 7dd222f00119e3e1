/*
 * Extends a dialog's existing controls, looked up by id and cast to the expected Qt type, so a
 * wrong id or kind falls through without effect. Edits and combo boxes are mostly adjusted in
 * place. A multi-line edit or a report list instead lays a second widget over the control, which
 * is hidden but stays the one its id names. No table of these overlays is kept: each is found
 * again through its object name, and an event filter passes changes of the hidden control on to
 * it. The make calls therefore come before the calls that use the overlay, and report columns
 * before the rows that fill them.
 */
#include "gui/ZvDialogControls.h"

#include "gui/ZvQtString.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QTextCursor>

#include <algorithm>

namespace Zelvora::Gui {

namespace {

const char* const multiLineName = "multiLine";
const char* const reportName = "report";

// Joins kind and id, so id 12 gives "multiLine12" or "report12". Creation and lookup must both use
// this, or the overlay is never found.
QString partnerName(const char* kind, int32_t id) { return QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(id); }

// The widget laid over a control, found by name among the dialog's children.
template <class T>
T* partner(const ZvDialog& dialog, const char* kind, int32_t id)
{
    // Null without a window or when no overlay was made for the id. Only direct children are
    // searched, so an overlay has to be created with the window itself as its parent.
    QWidget* window = dialog.window();
    return window ? window->findChild<T*>(partnerName(kind, id), Qt::FindDirectChildrenOnly) : nullptr;
}

QTableWidget* report(const ZvDialog& dialog, int32_t id) { return partner<QTableWidget>(dialog, reportName, id); }

// The partner takes the control's place, and follows its visibility and enabled state.
class Follower : public QObject
{
public:
    // The filter is a child of the partner and dies with it, so partner_ is not used after the
    // partner is gone.
    Follower(QWidget* control, QWidget* partner) : QObject(partner), partner_(partner) { control->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* control = static_cast<QWidget*>(watched);
        switch (event->type()) {
        // Showing the control by id has to bring up the partner instead. The control is hidden
        // again at once, otherwise both would be visible on the same spot.
        case QEvent::ShowToParent:
            partner_->setVisible(true);
            control->setVisible(false);
            break;
        case QEvent::EnabledChange:
            partner_->setEnabled(control->isEnabled());
            break;
        case QEvent::Move:
        case QEvent::Resize:
            partner_->setGeometry(control->geometry());
            break;
        default:
            break;
        }
        // False lets the control handle the event as well; the filter only observes.
        return false;
    }

private:
    QWidget* partner_;
};

} // namespace

void setEditDigitsOnly(ZvDialog& dialog, int32_t id)
{
    if (auto* edit = qobject_cast<QLineEdit*>(dialog.itemWidget(id)))
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

void makeEditMultiLine(ZvDialog& dialog, int32_t id)
{
    auto* edit = qobject_cast<QLineEdit*>(dialog.itemWidget(id));
    // A second call for the same id stops here, so two text edits never stack over one control.
    if (!edit || partner<QPlainTextEdit>(dialog, multiLineName, id))
        return;
    // The line edit stays the control the dialog talks to (hidden); the text edit shows and
    // takes the typing, and each side passes its changes to the other.
    auto* text = new QPlainTextEdit(edit->parentWidget());
    text->setObjectName(partnerName(multiLineName, id));
    text->setGeometry(edit->geometry());
    text->setPlainText(edit->text());
    text->setEnabled(edit->isEnabled());
    // isHidden tells whether the edit itself was hidden. isVisible would also be false while the
    // dialog is not yet on screen. It must be read before the next line hides the edit.
    text->setVisible(!edit->isHidden());
    edit->setVisible(false);
    new Follower(edit, text);
    // The comparison in both handlers ends the echo. Typing "a" sets the line edit, whose own
    // signal then finds equal texts and stops; without that, setPlainText would run on every key
    // and throw the caret back to the start.
    QObject::connect(text, &QPlainTextEdit::textChanged, edit, [edit, text] {
        if (edit->text() != text->toPlainText())
            edit->setText(text->toPlainText());
    });
    QObject::connect(edit, &QLineEdit::textChanged, text, [edit, text] {
        if (edit->text() != text->toPlainText())
            text->setPlainText(edit->text());
    });
}

void typeIntoEdit(ZvDialog& dialog, int32_t id, const ZvString* typed, int32_t position)
{
    const QString value = toQString(typed);
    // The overlay is tried first because the hidden line edit still answers to the same id.
    if (auto* text = partner<QPlainTextEdit>(dialog, multiLineName, id)) {
        // A carriage return is a line break in the text edit, as the Enter key gives.
        QString line = value;
        line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (position >= 0) {
            QTextCursor caret = text->textCursor();
            // A position past the end is cut to the text's length, since the cursor refuses one
            // out of range: 10 in "abc" becomes 3. textCursor returns a copy, so the moved caret
            // has to be set back.
            caret.setPosition(std::min<int>(position, int(text->toPlainText().size())));
            text->setTextCursor(caret);
        }
        text->insertPlainText(line);
    } else if (auto* edit = qobject_cast<QLineEdit*>(dialog.itemWidget(id))) {
        if (position >= 0)
            edit->setCursorPosition(position);
        // insert replaces a selection and obeys the validator, so letters do not get into a
        // digits-only edit.
        edit->insert(value);
    }
}

void makeComboEditable(ZvDialog& dialog, int32_t id)
{
    auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(id));
    if (!combo)
        return;
    combo->setEditable(true);
    // The user's text is the field's value; it never becomes a new entry.
    combo->setInsertPolicy(QComboBox::NoInsert);
}

int32_t addSortedString(ZvDialog& dialog, int32_t id, const ZvString* text)
{
    auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(id));
    if (!combo)
        return -1;
    const QString value = toQString(text);
    int index = 0;
    // Stops at the first entry greater than the new text, which relies on the entries being in
    // order already. Equal texts are passed over: adding "Bell" to "Bass", "bell", "Drum" gives
    // index 2, after "bell".
    while (index < combo->count() && combo->itemText(index).compare(value, Qt::CaseInsensitive) <= 0)
        ++index;
    combo->insertItem(index, value);
    return index;
}

int32_t comboSelectionShown(ZvDialog& dialog, int32_t id)
{
    auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(id));
    if (!combo)
        return -1;
    const int index = combo->currentIndex();
    // Typing in the edit part can leave the current index unchanged, so the texts are compared
    // too, case included. With "Piano" selected and "Piano 2" typed, the answer is -1.
    if (index < 0 || combo->itemText(index) != combo->currentText())
        return -1;
    return index;
}

void makeReportList(ZvDialog& dialog, int32_t id)
{
    auto* list = qobject_cast<QListWidget*>(dialog.itemWidget(id));
    if (!list || report(dialog, id))
        return;
    auto* table = new QTableWidget(list->parentWidget());
    table->setObjectName(partnerName(reportName, id));
    table->setGeometry(list->geometry());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows keep the order they were added in, so a row index keeps its meaning and a row does not
    // move while its cells are being filled.
    table->setSortingEnabled(false);
    table->horizontalHeader()->setSectionsClickable(false);
    table->verticalHeader()->setVisible(false);
    table->setVisible(!list->isHidden());
    list->setVisible(false);
    new Follower(list, table);
}

void reportClear(ZvDialog& dialog, int32_t id)
{
    if (QTableWidget* table = report(dialog, id)) {
        table->setRowCount(0);
        table->setColumnCount(0);
    }
}

void reportAddColumn(ZvDialog& dialog, int32_t id, const ZvString* title, int32_t width)
{
    QTableWidget* table = report(dialog, id);
    if (!table)
        return;
    // The old count is the new column's index; the column must exist before its header and width
    // can be set. The table owns the header item.
    const int column = table->columnCount();
    table->setColumnCount(column + 1);
    auto* header = new QTableWidgetItem(toQString(title));
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setHorizontalHeaderItem(column, header);
    table->setColumnWidth(column, width);
}

void reportAddRow(ZvDialog& dialog, int32_t id, const std::vector<ZvObjectPtr<ZvString>>& cells)
{
    QTableWidget* table = report(dialog, id);
    if (!table)
        return;
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    // With three columns and two cells, the third column gets no item, and reportCellText answers
    // null for it, not an empty string.
    for (int column = 0; column < table->columnCount() && size_t(column) < cells.size(); ++column)
        table->setItem(row, column, new QTableWidgetItem(toQString(cells[size_t(column)].get())));
}

int32_t reportRowCount(const ZvDialog& dialog, int32_t id)
{
    QTableWidget* table = report(dialog, id);
    return table ? table->rowCount() : 0;
}

int32_t reportColumnCount(const ZvDialog& dialog, int32_t id)
{
    QTableWidget* table = report(dialog, id);
    return table ? table->columnCount() : 0;
}

ZvObjectPtr<ZvString> reportColumnTitle(const ZvDialog& dialog, int32_t id, int32_t column)
{
    QTableWidget* table = report(dialog, id);
    QTableWidgetItem* item = table ? table->horizontalHeaderItem(column) : nullptr;
    return item ? fromQString(item->text()) : nullptr;
}

int32_t reportColumnWidth(const ZvDialog& dialog, int32_t id, int32_t column)
{
    QTableWidget* table = report(dialog, id);
    return table && column < table->columnCount() ? table->columnWidth(column) : 0;
}

ZvObjectPtr<ZvString> reportCellText(const ZvDialog& dialog, int32_t id, int32_t row, int32_t column)
{
    QTableWidget* table = report(dialog, id);
    QTableWidgetItem* item = table ? table->item(row, column) : nullptr;
    return item ? fromQString(item->text()) : nullptr;
}

void setDialogClientSize(ZvDialog& dialog, int32_t width, int32_t height)
{
    // A fixed size sets both minimum and maximum, so the user cannot resize the window. Widget
    // sizes leave out the window frame, which makes this the client area.
    if (QWidget* window = dialog.window())
        window->setFixedSize(width, height);
}

int32_t dialogClientWidth(const ZvDialog& dialog)
{
    QWidget* window = dialog.window();
    return window ? window->width() : 0;
}

int32_t dialogClientHeight(const ZvDialog& dialog)
{
    QWidget* window = dialog.window();
    return window ? window->height() : 0;
}

uint64_t dialogX11WindowId(ZvDialog& dialog)
{
    QWidget* window = dialog.window();
    // Checked before winId, which would create a native window and, on another platform, return a
    // handle that is not an X11 id.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    return uint64_t(window->winId());
}

} // namespace Zelvora::Gui
