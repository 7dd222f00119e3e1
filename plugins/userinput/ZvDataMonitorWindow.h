// ZvDataMonitorWindow: the "Controller" monitor of one controller instance: the last lines of
// data to and from the controller, a counter of the lines since the last clear, the "On idle",
// "In data" and "Out data" switches of the instance, and an edit field whose hexadecimal bytes
// "Send" sends to the controller. The lines and counter live in the instance's
// ZvDataMonitorModel; the window shows them. GUI thread.
#pragma once

#include "plugins/userinput/ZvDataMonitorModel.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Zelvora::UserInput {

class ZvInputHardwareUser;

class ZvDataMonitorWindow final : public QDialog
{
public:
    // The window of the instance, over the instance's model; `owner` may be null.
    ZvDataMonitorWindow(ZvInputHardwareUser* instance, ZvDataMonitorModel& model, QWidget* owner);
    ~ZvDataMonitorWindow() override;

    // Adds the line to the model and the list, selects it and shows the counter.
    void appendLine(const std::string& line);
    // The instance is going away: the window closes without reaching it again.
    void detach();

    QListWidget* list() const noexcept { return list_; }
    QLabel* counterLabel() const noexcept { return counter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void clearList();
    void send();
    // The heading and the three boxes at their sizes in the window's font, each clear of the one
    // before it.
    void layOutTopRow();
    // The counter as wide as its text, at the right margin, or right after "Out data" when the
    // window is too narrow for both.
    void placeCounter();

    ZvInputHardwareUser* instance_;
    ZvDataMonitorModel& model_;
    QLabel* heading_ = nullptr;
    QCheckBox* onIdle_ = nullptr;
    QCheckBox* inData_ = nullptr;
    QCheckBox* outData_ = nullptr;
    QLabel* counter_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* send_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace Zelvora::UserInput
