/*
 * Shows the data traffic of one controller instance in a dialog and sends typed bytes to its
 * output. The window holds the widgets and the model the lines and the count; appendLine() and
 * clearList() change both together so that they agree. A new line goes through postMonitorLine()
 * to the creator thread, where the window is looked up and filled. Instance and window point at
 * each other, and closeEvent() clears both pointers.
 */
#include "plugins/userinput/ZvDataMonitorWindow.h"

#include "foundation/ZvNumber.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvUserText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace Zelvora::UserInput {

namespace {

// 334 x 180 dialog units of the 8-point dialog font.
constexpr int32_t kInitialWidth = 501;
constexpr int32_t kInitialHeight = 293;
constexpr int32_t kButtonHeight = 23;
// The top row: the heading at the left margin, the boxes where they stand unless the heading
// needs the room, the counter at the right margin; texts at least this far apart.
constexpr int32_t kLeftMargin = 12;
constexpr int32_t kRightMargin = 13;
constexpr int32_t kHeadingY = 10;
constexpr int32_t kBoxY = 8;
constexpr int32_t kCounterY = 6;
constexpr int32_t kOnIdleX = 230;
constexpr int32_t kInDataX = 300;
constexpr int32_t kOutDataX = 370;
constexpr int32_t kRowGap = 8;
// The counter counts in 32 bits: at most ten digits.
constexpr int kCountDigits = 10;
// Where the window of the instance at position h opens: the owner's corner plus these, plus
// 20 pixels per position.
constexpr int32_t kOffsetX = 50;
constexpr int32_t kOffsetY = 250;
constexpr int32_t kCascade = 20;
constexpr uint32_t kHidWriteTimeoutMs = 500;
constexpr uint8_t kSysexStart = 0xF0;
constexpr char kMainWindowTitle[] = "Torvex";

void nameControl(QWidget* widget, int32_t id)
{
    widget->setObjectName(QString::number(id));
}

QWidget* programMainWindow()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The match is by exact title, so kMainWindowTitle has to follow any change of the main
        // window's title.
        if (widget->windowTitle() == QLatin1String(kMainWindowTitle)) return widget;
    }
    return nullptr;
}

// "<name> [<index>]  File: <file>.<extension>"
QString monitorTitle(const ZvInputHardwareUser& instance)
{
    const std::filesystem::path path(utf8Of(instance.mapPath()));
    // extension() includes the dot, which is removed because the title adds its own. A file
    // without an extension therefore ends in a dot.
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const std::string title = utf8Of(instance.name()) + " [" + std::to_string(instance.instanceIndex()) +
                              "]  File: " + path.stem().string() + "." + extension;
    return QString::fromStdString(title);
}

} // namespace

ZvDataMonitorWindow::ZvDataMonitorWindow(ZvInputHardwareUser* instance, ZvDataMonitorModel& model, QWidget* owner)
    : QDialog(owner), instance_(instance), model_(model)
{
    // Qt deletes the window after it has closed, and its child widgets with it, so no pointer to
    // it may be kept beyond closeEvent().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Controller"));
    heading_ = new QLabel(QStringLiteral("Data from (in)  /  to controller (out)"), this);
    onIdle_ = new QCheckBox(QStringLiteral("On idle"), this);
    inData_ = new QCheckBox(QStringLiteral("In data"), this);
    outData_ = new QCheckBox(QStringLiteral("Out data"), this);
    counter_ = new QLabel(QString::number(model_.counter), this);
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_ = new QListWidget(this);
    clear_ = new QPushButton(QStringLiteral("Clear list"), this);
    send_ = new QPushButton(QStringLiteral("Send"), this);
    edit_ = new QLineEdit(this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    nameControl(onIdle_, kMonitorOnIdleId);
    nameControl(inData_, kMonitorInDataId);
    nameControl(outData_, kMonitorOutDataId);
    nameControl(counter_, kMonitorCounterId);
    nameControl(list_, kMonitorListId);
    nameControl(clear_, kMonitorClearId);
    nameControl(send_, kMonitorSendId);
    nameControl(edit_, kMonitorEditId);
    nameControl(close_, kMonitorCloseId);
    // Enter presses the default button even while the edit has the focus, so it closes the window
    // and does not send.
    close_->setDefault(true);
    edit_->setMaxLength(kMonitorEditLimit);
    // Ticked at every opening; the flags change only when the user clicks a box.
    for (QCheckBox* box : {onIdle_, inData_, outData_})
        box->setChecked(true);
    layOutTopRow();
    list_->move(kLeftMargin, 34);
    for (QPushButton* button : {clear_, send_, close_})
        button->resize(75, kButtonHeight);

    // instance_ is null once the window was closed or detached, hence the test in each handler.
    connect(onIdle_, &QCheckBox::clicked, this, [this](bool on) {
        if (instance_) instance_->setCallOnIdle(on);
    });
    connect(inData_, &QCheckBox::clicked, this, [this](bool on) {
        if (instance_) instance_->setShowInData(on);
    });
    connect(outData_, &QCheckBox::clicked, this, [this](bool on) {
        if (instance_) instance_->setShowOutData(on);
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    connect(clear_, &QPushButton::clicked, this, &ZvDataMonitorWindow::clearList);
    connect(send_, &QPushButton::clicked, this, &ZvDataMonitorWindow::send);
    // Wide enough to show the largest count after the boxes.
    const QFontMetrics metrics = counter_->fontMetrics();
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    // Reads the place of the last box, so layOutTopRow() has to run first. right() of a QRect is
    // the last column inside it, hence the + 1.
    const int rowWidth = outData_->geometry().right() + 1 + kRowGap + kCountDigits * digit + kRightMargin;
    resize(std::max(kInitialWidth, rowWidth), kInitialHeight);
}

void ZvDataMonitorWindow::layOutTopRow()
{
    heading_->adjustSize();
    heading_->move(kLeftMargin, kHeadingY);
    int right = heading_->geometry().right() + 1;
    const std::pair<QCheckBox*, int32_t> boxes[] = {{onIdle_, kOnIdleX}, {inData_, kInDataX}, {outData_, kOutDataX}};
    for (const auto& [box, x] : boxes) {
        box->adjustSize();
        box->move(std::max(x, right + kRowGap), kBoxY);
        right = box->geometry().right() + 1;
    }
}

void ZvDataMonitorWindow::placeCounter()
{
    const int width = counter_->fontMetrics().horizontalAdvance(counter_->text()) + counter_->contentsMargins().left() +
                      counter_->contentsMargins().right() + 2 * counter_->margin();
    const int afterBoxes = outData_->geometry().right() + 1 + kRowGap;
    // Stands at the right margin while there is room; in a narrow window it stays behind the boxes
    // and does not cover them. The width follows the text, so this must run after every change of
    // the count.
    counter_->setGeometry(std::max(afterBoxes, this->width() - kRightMargin - width), kCounterY, width, kButtonHeight);
}

ZvDataMonitorWindow::~ZvDataMonitorWindow() = default;

void ZvDataMonitorWindow::appendLine(const std::string& line)
{
    model_.appendLine(line);
    list_->addItem(QString::fromStdString(line));
    // The same limit as in the model, which has already dropped its oldest line. takeItem() gives
    // up ownership, so the item is deleted here.
    while (size_t(list_->count()) > kMonitorLineLimit)
        delete list_->takeItem(0);
    // Making the newest line current also scrolls it into view.
    list_->setCurrentRow(list_->count() - 1);
    counter_->setText(QString::number(model_.counter));
    placeCounter();
}

void ZvDataMonitorWindow::clearList()
{
    model_.clear();
    list_->clear();
    counter_->setText(QStringLiteral("0"));
    placeCounter();
}

void ZvDataMonitorWindow::send()
{
    if (!instance_) return;
    const std::vector<uint8_t> bytes = parseSendText(edit_->text().toStdString());
    if (!bytes.empty()) instance_->sendMonitorBytes(bytes);
}

void ZvDataMonitorWindow::detach()
{
    // Cleared before close(), so that closeEvent() does not reach into the instance.
    // monitorWindow_ is then left as it is.
    instance_ = nullptr;
    close();
}

void ZvDataMonitorWindow::resizeEvent(QResizeEvent* event)
{
    const int32_t w = event->size().width();
    const int32_t h = event->size().height();
    // The margins 12 and 13 make up the 25. Close is 75 wide and stands 13 from the right edge, at
    // w - 88. The edit ends 13 before it: at w = 501 it is 218 wide and ends at 400, with Close at
    // 413.
    list_->resize(w - 25, h - 69);
    clear_->move(12, h - 34);
    send_->move(105, h - 34);
    close_->move(w - 88, h - 34);
    edit_->setGeometry(182, h - 34, w < 284 ? 0 : w - 283, kButtonHeight);
    placeCounter();
    QDialog::resizeEvent(event);
}

void ZvDataMonitorWindow::closeEvent(QCloseEvent* event)
{
    // Has to happen before the window is deleted: lines still under way then find null and are
    // dropped.
    if (instance_) instance_->monitorWindow_.store(nullptr);
    instance_ = nullptr;
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The instance's side

void ZvInputHardwareUser::setDataWindowShown(bool visible)
{
    ZvDataMonitorWindow* window = monitorWindow_.load();
    if (!visible) {
        if (window) window->close();
        return;
    }
    // Each instance has at most one window. Widgets need a QApplication, so with a plain
    // QCoreApplication none is opened.
    if (window || closed_.load() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    int32_t position = 0;
    // The place in the driver's list staggers the windows: position 2 opens 90 right of and 290
    // below the owner's corner. Without a driver it stays 0.
    if (driver_) {
        for (uint32_t at = 0; at < driver_->instanceCount(); ++at) {
            if (driver_->instanceAtIndex(at).get() == this) position = int32_t(at);
        }
    }
    QWidget* owner = programMainWindow();
    // Only the lines go, as the new list starts empty; clear() would also reset the counter.
    monitorModel_.lines.clear();
    window = new ZvDataMonitorWindow(this, monitorModel_, owner);
    window->setWindowTitle(monitorTitle(*this));
    const QPoint corner = owner ? owner->geometry().topLeft() : QPoint(0, 0);
    window->move(corner + QPoint(kOffsetX + kCascade * position, kOffsetY + kCascade * position));
    // Stored after construction, so postMonitorLine() queues lines only once the window is
    // complete.
    monitorWindow_.store(window);
    window->show();
}

int32_t ZvInputHardwareUser::showDataWindowOnGuiThread(ZvObject* arguments, ZvObject* object)
{
    // Both casts are unchecked: this selector must be given a ZvNumber and a ZvInputHardwareUser.
    static_cast<ZvInputHardwareUser*>(object)->setDataWindowShown(static_cast<ZvNumber*>(arguments)->boolValue());
    return 0;
}

void ZvInputHardwareUser::postMonitorLine(const std::string& line)
{
    // Without a window no line is queued. The window is only tested here and used in the selector,
    // since Qt widgets belong to the GUI thread.
    if (!monitorWindow_.load() || !creatorThread_) return;
    creatorThread_->performSelector(&appendMonitorLineOnGuiThread, stringFromUtf8(line).get(), this);
}

int32_t ZvInputHardwareUser::appendMonitorLineOnGuiThread(ZvObject* arguments, ZvObject* object)
{
    // Loaded again, because the window may have closed since the line was queued.
    if (ZvDataMonitorWindow* window = static_cast<ZvInputHardwareUser*>(object)->monitorWindow_.load())
        window->appendLine(utf8Of(static_cast<ZvString*>(arguments)));
    return 0;
}

bool ZvInputHardwareUser::sendMonitorBytes(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return false;
    // A MIDI port comes before a HID device. The result true means that there was an output to
    // use, not that the bytes arrived.
    if (targetPort_) {
        const bool sysex = bytes[0] == kSysexStart;
        postMonitorLine(monitorLine(sysex ? "(Sysex Out)" : "(Midi Out)", bytes.data(), bytes.size()));
        if (sysex) {
            ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size()));
            outputLock_->lock();
            // Tested again under the lock, because the test above was made without it.
            if (targetPort_) targetPort_->sendLongMessage(data.get());
            outputLock_->unlock();
        } else {
            // Complete messages only: a short group at the end is not sent.
            for (size_t at = 0; at + 3 <= bytes.size(); at += 3)
                sendShortMidi(bytes[at], bytes[at + 1], bytes[at + 2]);
        }
        return true;
    }
    // Held during the write as well, so others who need this mutex may wait for the timeout of 500
    // ms.
    std::lock_guard lock(hidMutex_);
    if (!hidDevice_) return false;
    postMonitorLine(monitorLine("(Hid Out)", bytes.data(), bytes.size()));
    hidDevice_->write(bytes.data(), uint32_t(bytes.size()), kHidWriteTimeoutMs);
    return true;
}

} // namespace Zelvora::UserInput
