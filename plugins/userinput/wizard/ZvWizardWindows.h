// The mapping wizard's windows: the frame "External controller mapping" with its explanation,
// its tab control of three step pages and its Close button. Every control a command reads or
// sets carries its id as object name (ids repeat across pages, so a control is looked up in its
// page). Built in code, no state of their own beyond what the widgets show. GUI thread only.
#pragma once

#include <QComboBox>
#include <QDialog>

#include <array>
#include <functional>

class QLabel;
class QPushButton;
class QTabWidget;

namespace Zelvora::UserInput {

// Window message notifications the wizard routes.
enum ZvWizardNotification : int32_t {
    kClicked = 0,         // buttons and check boxes
    kSelectionChanged = 1, // combos and lists, by the user
    kDropDown = 7,        // a combo about to open its list
    kTextChanged = 0x300, // an edit's text
    kWindowClose = 0x10,  // a window's close box
};

enum class ZvWizardWindow { frame, step1, step2, step3, settings };

inline constexpr int32_t kWizardStepCount = 3;
inline constexpr int32_t kJogSensitivityMin = 16;
inline constexpr int32_t kJogSensitivityMax = 5000;
inline constexpr int32_t kJogSensitivityDefault = 200;

// Frame controls.
inline constexpr int32_t kStepTextId = 1133;
inline constexpr int32_t kTabControlId = 1093;
inline constexpr int32_t kCloseButtonId = 1094;

// A combo that reports when its list is about to drop down.
class ZvWizardCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;
    void showPopup() override;
};

struct ZvWizardWindows
{
    QDialog* frame = nullptr;
    QLabel* stepText = nullptr;
    QTabWidget* tabControl = nullptr;
    QPushButton* closeButton = nullptr;
    std::array<QWidget*, kWizardStepCount> pages{};
};

// The frame and its pages, owned by `owner` (may be null); the tabs are not inserted yet.
ZvWizardWindows buildWizardWindows(QWidget* owner);

// A page's control by id; null when the page has none of that kind.
template <typename T>
T* wizardControl(QWidget* page, int32_t id)
{
    return page ? page->findChild<T*>(QString::number(id)) : nullptr;
}

} // namespace Zelvora::UserInput
