/*
 * Creates the widgets of the mapping wizard: a non-modal dialog with an explanation text, a tab
 * control, a Close button and three pages of controls. One builder function per step fills a
 * page's grid through a small helper class, which gives a control its numeric id as object name.
 * The finished pointers go back to the caller in one struct, while the Qt parent chain under the
 * dialog owns the widgets. Signals are not connected here, so the controls do nothing until the
 * caller hooks them up.
 */
#include "plugins/userinput/wizard/ZvWizardWindows.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Zelvora::UserInput {

// The callback runs before the base class opens the list, so entries it changes are already in
// place when the popup is measured and drawn. Without a callback the combo behaves like a plain
// QComboBox.
void ZvWizardCombo::showPopup()
{
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
}

namespace {

constexpr int32_t kEventListHeight = 110; // about six event names

// Builds one page's controls into a grid: each helper names the control by its id.
class PageBuilder
{
public:
    // Passing the page to QGridLayout installs the grid as that page's layout, so the page must
    // not have a layout already.
    explicit PageBuilder(QWidget* page) : page_(page), grid_(new QGridLayout(page)) {}

    template <typename T>
    T* named(T* widget, int32_t id)
    {
        // The id becomes decimal text, so 1100 is found as "1100". Ids are unique only within a
        // page: 1120 is "Rename selected" on the first page and "Assign" on the second, so a
        // lookup has to start from the right page, not from the frame.
        widget->setObjectName(QString::number(id));
        return widget;
    }
    // An id of 0 leaves the label unnamed, which suits fixed captions. The span comes before the
    // id, so a named label one column wide must pass the 1 explicitly.
    QLabel* label(const QString& text, int32_t row, int32_t column, int32_t span = 1, int32_t id = 0)
    {
        auto* widget = new QLabel(text, page_);
        if (id) named(widget, id);
        grid_->addWidget(widget, row, column, 1, span);
        return widget;
    }
    QPushButton* button(int32_t id, const QString& text, int32_t row, int32_t column, bool pushLike = false)
    {
        auto* widget = named(new QPushButton(text, page_), id);
        // A push-like button is checkable: it stays down after a click until it is clicked again.
        widget->setCheckable(pushLike);
        grid_->addWidget(widget, row, column);
        return widget;
    }
    QCheckBox* check(int32_t id, const QString& text, int32_t row, int32_t column, int32_t span = 1)
    {
        auto* widget = named(new QCheckBox(text, page_), id);
        grid_->addWidget(widget, row, column, 1, span);
        return widget;
    }
    ZvWizardCombo* combo(int32_t id, int32_t row, int32_t column, int32_t span = 1)
    {
        auto* widget = named(new ZvWizardCombo(page_), id);
        grid_->addWidget(widget, row, column, 1, span);
        return widget;
    }
    QListWidget* list(int32_t id, int32_t row, int32_t column, int32_t rowSpan, int32_t span = 1)
    {
        auto* widget = named(new QListWidget(page_), id);
        grid_->addWidget(widget, row, column, rowSpan, span);
        return widget;
    }
    QPlainTextEdit* edit(int32_t id, int32_t row, int32_t column, int32_t rowSpan, int32_t span)
    {
        auto* widget = named(new QPlainTextEdit(page_), id);
        grid_->addWidget(widget, row, column, rowSpan, span);
        return widget;
    }
    QGridLayout* grid() { return grid_; }
    QWidget* page() { return page_; }

private:
    QWidget* page_;
    QGridLayout* grid_;
};

QWidget* buildStep1(QWidget* parent)
{
    auto* page = new QWidget(parent);
    PageBuilder b(page);
    b.label(QStringLiteral("Controller filename"), 0, 0, 2);
    b.combo(1100, 1, 0, 2);
    b.button(1116, QStringLiteral("New"), 1, 2);
    b.button(1123, QStringLiteral("Delete"), 1, 3);
    b.button(1117, QStringLiteral("Import"), 2, 2);
    b.button(1118, QStringLiteral("Export"), 2, 3);
    b.check(1124, QStringLiteral("Controller map enabled"), 2, 0, 2);
    b.label(QStringLiteral("Connected to device"), 3, 0, 2);
    b.combo(1115, 4, 0);
    b.combo(1114, 4, 1);
    b.button(1127, QStringLiteral("View data"), 4, 2);
    b.check(1137, QStringLiteral("Instance omni mode"), 5, 0);
    b.check(1133, QStringLiteral("Midi omni mode"), 5, 1);
    b.check(1132, QStringLiteral("Ignore repeating data"), 5, 2, 2);
    b.label(QStringLiteral("Data type:"), 6, 0);
    b.combo(1111, 7, 0);
    b.combo(1112, 7, 1);
    b.label(QStringLiteral("Data in:"), 6, 2);
    b.label(QStringLiteral("0"), 6, 3, 1, 1125);
    b.label(QStringLiteral("Value test:"), 8, 2);
    b.label(QString(), 8, 3, 1, 1144);
    b.button(1121, QStringLiteral("Learn"), 8, 0, true);
    b.button(1129, QStringLiteral("Data filters"), 8, 1, true);
    b.button(1136, QStringLiteral("Manual"), 9, 0);
    b.label(QStringLiteral("Jogwheel sensitivity:"), 9, 1);
    auto* sensitivity = b.named(new QSpinBox(page), 1273);
    // The range has to come before the value, because QSpinBox clamps a value to the range in
    // force, which is 0 to 99 by default.
    sensitivity->setRange(kJogSensitivityMin, kJogSensitivityMax);
    sensitivity->setValue(kJogSensitivityDefault);
    b.grid()->addWidget(sensitivity, 9, 2);
    b.label(QStringLiteral("Detected data:"), 10, 0, 1, 1134);
    b.label(QStringLiteral("Saved names:"), 10, 2);
    // Four rows from row 11 cover rows 11 to 14, so the filter buttons in row 15 sit directly
    // below the list.
    b.list(1128, 11, 0, 4, 2);
    b.button(1122, QStringLiteral("Save -->"), 11, 2);
    b.button(1126, QStringLiteral("<--Edit"), 12, 2);
    b.list(1135, 11, 3, 4);
    b.button(1130, QStringLiteral("Add filter"), 15, 0);
    b.button(1131, QStringLiteral("Delete filter"), 15, 1);
    b.button(1120, QStringLiteral("Rename selected"), 15, 3);
    b.button(1119, QStringLiteral("Delete selected"), 16, 3);
    return page;
}

QWidget* buildStep2(QWidget* parent)
{
    auto* page = new QWidget(parent);
    PageBuilder b(page);
    b.label(QStringLiteral("Use shift key:"), 0, 0);
    b.combo(1139, 1, 0);
    b.label(QStringLiteral("Section:"), 0, 1);
    b.combo(1138, 1, 1);
    b.label(QStringLiteral("From controller:"), 2, 0);
    b.label(QStringLiteral("Assign to function:"), 2, 1);
    b.list(1136, 3, 0, 3);
    b.list(1137, 3, 1, 3);
    b.button(1120, QStringLiteral("Assign"), 3, 2);
    b.button(1121, QStringLiteral("Apply map"), 4, 2);
    b.label(QStringLiteral("<None selected>"), 6, 0, 2, 1144);
    auto* info = b.label(QStringLiteral("(Empty)"), 7, 0, 2, 1156);
    info->setWordWrap(true);
    b.label(QStringLiteral("Assigned:"), 8, 0);
    // The list covers rows 9 to 11, which puts one of the three buttons in column 2 beside each of
    // its rows.
    b.list(1141, 9, 0, 3, 2);
    b.button(1140, QStringLiteral("UnAssign"), 9, 2);
    b.button(1142, QStringLiteral("Move up"), 10, 2);
    b.button(1143, QStringLiteral("Move down"), 11, 2);
    return page;
}

QWidget* buildStep3(QWidget* parent)
{
    auto* page = new QWidget(parent);
    PageBuilder b(page);
    b.label(QStringLiteral("Section:"), 0, 0, 1, 1134);
    b.combo(1150, 1, 0);
    b.label(QStringLiteral("Available events:"), 2, 0, 1, 1161);
    b.label(QStringLiteral("Assigned events:"), 2, 2, 1, 1162);
    // The event names are long: the lists take the width the narrow middle column leaves.
    for (QListWidget* events : {b.list(1149, 3, 0, 2), b.list(1151, 3, 2, 2)}) events->setMinimumHeight(kEventListHeight);
    b.button(1154, QStringLiteral("Assign"), 3, 1);
    b.button(1152, QStringLiteral("UnAssign"), 4, 1);
    // Columns 0 and 2 share the spare width equally; column 1 keeps stretch 0 and stays as narrow
    // as its buttons allow.
    b.grid()->setColumnStretch(0, 1);
    b.grid()->setColumnStretch(2, 1);
    b.label(QStringLiteral("Command to controller for assigned event:"), 5, 0, 2, 1159);
    b.label(QStringLiteral("(None selected)"), 5, 2, 1, 1155);
    b.edit(1153, 6, 0, 1, 3);
    // Shares the grid cell of edit 1153. It starts hidden, and a hidden widget takes no room in
    // the layout; showing both at once would draw them over each other.
    auto* utils = b.edit(1156, 6, 0, 1, 3);
    utils->setReadOnly(true);
    utils->hide();
    // A row of their own, so their captions do not widen the middle column.
    auto* buttons = new QHBoxLayout;
    // The helper first puts the button into grid cell (7, 0); adding it to the row layout then
    // takes it out of the grid, since a widget belongs to one layout at a time. The cell is
    // therefore free when the row itself is added below.
    buttons->addWidget(b.button(1147, QStringLiteral("Save"), 7, 0));
    buttons->addWidget(b.button(1160, QStringLiteral("Big/Small command window"), 7, 0, true));
    buttons->addWidget(b.button(1158, QStringLiteral("Show/Hide util functions"), 7, 0, true));
    b.grid()->addLayout(buttons, 7, 0, 1, 3);
    return page;
}

} // namespace

ZvWizardWindows buildWizardWindows(QWidget* owner)
{
    ZvWizardWindows windows;
    // With CustomizeWindowHint only the listed hints apply, so the title bar is requested without
    // a close button.
    auto* frame = new QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    frame->setModal(false);
    frame->setWindowTitle(QStringLiteral("External controller mapping"));
    frame->resize(560, 520);
    auto* layout = new QVBoxLayout(frame);
    windows.stepText = new QLabel(frame);
    windows.stepText->setObjectName(QString::number(kStepTextId));
    windows.stepText->setWordWrap(true);
    windows.stepText->setMinimumHeight(48);
    windows.tabControl = new QTabWidget(frame);
    windows.tabControl->setObjectName(QString::number(kTabControlId));
    windows.tabControl->setDocumentMode(true); // tabs drawn flat
    windows.closeButton = new QPushButton(QStringLiteral("Close"), frame);
    windows.closeButton->setObjectName(QString::number(kCloseButtonId));
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(windows.closeButton);
    layout->addWidget(windows.stepText);
    // Stretch 1 gives the tab control the extra height when the dialog grows.
    layout->addWidget(windows.tabControl, 1);
    layout->addLayout(closeRow);
    // The order matters, because the wizard's page(step) indexes this array directly: step 0 is
    // the page from buildStep1. The pages are children of the frame at this point, and the tab
    // control still has no tabs.
    windows.pages = {buildStep1(frame), buildStep2(frame), buildStep3(frame)};
    windows.frame = frame;
    return windows;
}

} // namespace Zelvora::UserInput
