// ZvDialog: a dialog window built from a resource-like table of controls (kind, id, text, place
// in dialog units), driven through the calls the program's dialogs make: texts, checks,
// enable/show, combo and list entries, progress bars, sliders, spin controls, timers and
// results. Modal (doModal) or modeless (create). Subclasses override the handlers. Main thread.
//
//     ZvDialog dialog(nameTemplate);            // a subclass usually
//     if (dialog.doModal() == ZvDialogIdOk) ... // the id of the button that ended it
//
// The header stays free of Qt; tests reach the Qt widget of a control with itemWidget(id).
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <memory>

class QWidget;

namespace Zelvora::Gui {

// Dialog results and button ids shared by every dialog.
inline constexpr int32_t ZvDialogIdOk = 1;
inline constexpr int32_t ZvDialogIdCancel = 2;
inline constexpr int32_t ZvDialogIdAbort = 3;

enum class ZvDialogItemKind {
    Static,        // a text
    CentredStatic, // a centred text
    Icon,          // the program's icon
    Edit,
    Button,
    DefaultButton,
    CheckBox,
    ComboBox,
    ListBox,
    ProgressBar,
    Trackbar,
    UpDown,
    Custom,        // a control the subclass makes (createCustomItem)
};

struct ZvDialogItem
{
    ZvDialogItemKind kind;
    int32_t id;
    const char16_t* text;
    int32_t x, y, width, height; // dialog units
};

struct ZvDialogTemplate
{
    int32_t resourceId;
    const char16_t* caption;
    int32_t width, height; // dialog units
    const ZvDialogItem* items;
    int32_t itemCount;
};

class ZvDialog
{
public:
    explicit ZvDialog(const ZvDialogTemplate& dialogTemplate);
    virtual ~ZvDialog();
    ZvDialog(const ZvDialog&) = delete;
    ZvDialog& operator=(const ZvDialog&) = delete;

    // Builds the window and runs it until endDialog; answers the end code (-1 when it could not
    // be shown). `owner` may be null.
    int32_t doModal(QWidget* owner = nullptr);
    // Builds the window as a modeless child of the owner (may be null) without showing it.
    bool create(QWidget* owner = nullptr);
    // Shows or hides a modeless window.
    void showWindow(bool shown);
    // Ends a modal run with the code, or destroys a modeless window.
    void endDialog(int32_t result);
    void destroyWindow();
    bool isWindow() const noexcept;
    void centerWindow();

    const ZvDialogTemplate& dialogTemplate() const noexcept { return template_; }

    // ---- Control calls; each does nothing (or answers 0 / null) for an unknown id or
    // without a window.
    void setWindowText(const ZvString* text);
    ZvObjectPtr<ZvString> windowText() const;
    void setItemText(int32_t id, const ZvString* text);
    void setItemText(int32_t id, const char16_t* text);
    ZvObjectPtr<ZvString> itemText(int32_t id) const;
    void checkItem(int32_t id, bool checked);
    bool isItemChecked(int32_t id) const;
    void enableItem(int32_t id, bool enabled);
    bool isItemEnabled(int32_t id) const;
    void showItem(int32_t id, bool shown);
    bool isItemShown(int32_t id) const;
    // Places a control in pixels of the dialog's client area.
    void moveItem(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
    // Gives a control a new size in pixels where it stands.
    void resizeItem(int32_t id, int32_t width, int32_t height);
    // A control's place and size in pixels of the client area.
    int32_t itemX(int32_t id) const;
    int32_t itemY(int32_t id) const;
    int32_t itemWidth(int32_t id) const;
    int32_t itemHeight(int32_t id) const;
    // Combo box and list box entries; the add answers the entry's index, -1 on failure.
    int32_t addString(int32_t id, const ZvString* text);
    void resetContent(int32_t id);
    int32_t entryCount(int32_t id) const;
    void setCurrentSelection(int32_t id, int32_t index);
    int32_t currentSelection(int32_t id) const;
    // The combo or list entry for a text, looking from the entry after `after` to the end and
    // then from the start (-1: from the start): the first whose text equals it, case ignored,
    // else the first that begins with it; -1 when none does.
    int32_t findString(int32_t id, const ZvString* text, int32_t after = -1) const;
    // Selects findString's entry; the selection stays when there is none. Answers the index.
    int32_t selectString(int32_t id, const ZvString* text, int32_t after = -1);
    ZvObjectPtr<ZvString> entryText(int32_t id, int32_t index) const;
    void removeEntry(int32_t id, int32_t index);
    // Progress bars, trackbars and up-down controls.
    void setRange(int32_t id, int32_t minimum, int32_t maximum);
    void setPosition(int32_t id, int32_t position);
    int32_t position(int32_t id) const;
    // Progress bars: the step size (10 at first) and one step, wrapping at the top as the
    // native bar does.
    void setStep(int32_t id, int32_t step);
    void stepIt(int32_t id);
    // Timers: onTimer(timerId) every interval until killed or the window goes.
    void setTimer(int32_t timerId, int32_t milliseconds);
    void killTimer(int32_t timerId);

    // The Qt widget of the window or a control, for tests and the gui layer; null when missing.
    QWidget* window() const noexcept;
    QWidget* itemWidget(int32_t id) const;

    // Takes the thread's pending window messages once (one event-loop pass).
    static void pumpPendingMessages();

protected:
    // After the controls exist; answer is ignored (kept for the familiar shape).
    virtual bool onInitDialog() { return true; }
    // A button was pressed. The default ends the dialog with ok or cancel for those ids.
    virtual void onCommand(int32_t id);
    // The text of an edit control changed.
    virtual void onEditChange(int32_t id) {}
    // A combo box or list box selection changed.
    virtual void onSelectionChange(int32_t id) {}
    // A trackbar or up-down control moved.
    virtual void onScroll(int32_t id) {}
    virtual void onTimer(int32_t timerId) {}
    // The window is going away (also when closed by its owner).
    virtual void onDestroy() {}
    // Makes the widget of a Custom item as a child of `parent`; the default is an empty widget.
    virtual QWidget* createCustomItem(int32_t id, QWidget* parent);

private:
    struct Window;
    friend struct Window;
    bool buildWindow(QWidget* owner, bool modal);

    const ZvDialogTemplate& template_;
    std::unique_ptr<Window> window_;
};

} // namespace Zelvora::Gui
