// ZvWindowKeyboard: the main window's keyboard. Watches the key events of the browser's own
// controls (search box, lists, tree, deck cue lists), turns them into shortcut codes with the
// keyboard filter and hands them to the shortcuts, which act on the engine. Keys typed in any
// other window (a dialog, a message box, an editor) never reach it. Owned by the main window;
// main thread.
//
//     keyboard.watch(cueList, ZvShortcutFocus::CueList);
//     keyboard.setBrowserLists(lists);   // watches the search box, lists and tree
#pragma once

#include "app/browser/ZvKeyboardShortcuts.h"
#include "app/browser/ZvShortcutTargets.h"
#include "gui/CzelvoKeyboard.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;
class ZvBrowserLists;

class ZvWindowKeyboard : public QObject, public ZvShortcutTargets
{
public:
    // `window`: the main window; only controls inside its top-level window are listened to.
    explicit ZvWindowKeyboard(QWidget* window);
    ~ZvWindowKeyboard() override;

    // The library panel's lists; their controls are watched from now on. Null forgets them.
    void setBrowserLists(ZvBrowserLists* lists);
    // Watches one more control's keys.
    void watch(QWidget* control, ZvShortcutFocus kind);

    // A key event of a watched control; true when it was consumed.
    bool filterKeyEvent(QWidget* control, QEvent* event);
    // One update tick: a pending Ctrl+M acts once Ctrl was let go anywhere.
    void tick();

    ZvKeyboardShortcuts& shortcuts() noexcept { return shortcuts_; }
    Zelvora::Gui::CzelvoKeyboard& filter() noexcept { return filter_; }

    // ---- ZvShortcutTargets
    float parameter(int32_t controller, uint32_t id, int32_t element) override;
    void setParameter(int32_t controller, uint32_t id, int32_t element, float value) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> property(int32_t controller, uint32_t id) override;
    bool setProperty(int32_t controller, uint32_t id, Zelvora::ZvObject* value) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> trackPath(Zelvora::ZvObject* track) override;
    void saveDeckSettings(int32_t deck) override;
    double now() override;
    uint8_t heldModifiers() override;
    ZvShortcutFocus focus() override;
    bool hasLibraryPanel() override;
    bool isWaitListShown() override;
    bool isSmartWaitListShown() override;
    bool isWaitListFocused() override;
    void setFocus(ZvShortcutFocus target) override;
    void sendKeyToSearchBox(uint16_t virtualKey, bool down) override;
    void postKeyToTrackList(uint16_t virtualKey) override;
    void addSelectionToWaitList() override;
    void removeSelectionFromWaitList() override;
    void deleteSelectedTracks() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> searchBoxText() override;
    void clearSearchBox() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> searchText() override;
    void setSearchText(const Zelvora::ZvString* text) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Watched
    {
        QPointer<QWidget> control;
        ZvShortcutFocus kind;
    };
    static int32_t keyCallback(uint16_t page, uint16_t code, bool isDown, bool isRepeat, void* userData,
                               QObject* window);
    bool belongsToWindow(const QWidget* control) const;
    // Remembers the watched control that has the keyboard, and gives it back on the window's
    // activation or the control's enabling when the window has no focus control.
    void noteFocusEvent(QWidget* control, QEvent::Type type);
    void giveKeysBack();
    QWidget* controlFor(ZvShortcutFocus kind) const;

    QWidget* window_;
    ZvBrowserLists* lists_ = nullptr;
    std::vector<Watched> watched_;
    // The watched control that last had the keyboard; the top-level window of the controls.
    QPointer<QWidget> keysControl_;
    QPointer<QWidget> topLevel_;
    Zelvora::Gui::CzelvoKeyboard filter_;
    ZvKeyboardShortcuts shortcuts_;
    uint8_t lastModifiers_ = 0;
    // The control whose key is being handled (Other between keys).
    ZvShortcutFocus keySource_ = ZvShortcutFocus::Other;
};
