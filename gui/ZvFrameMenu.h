// ZvFrameMenu: a frame's menu bar built from a menu resource table, and its accelerator table.
// A chosen item or accelerator hands its command id to the frame's command handler; before a
// pop-up opens, the update handler sets each item's enabled and checked state. Owned by its
// frame; main thread.
//
//     menu.appendItem(kWindowPopup, title, 32985);   // the "Window" pop-up's plug-in items
//     menu.deleteItem(kWindowPopup, 0);              // its "(Empty)" placeholder
#pragma once

#include "foundation/ZvString.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class QMenu;
class QMenuBar;
class QString;
class QWidget;

namespace Zelvora::Gui {

enum class ZvMenuEntryKind
{
    Popup,     // opens a pop-up; entries up to its EndPopup belong to it
    Item,
    Separator,
    EndPopup,
};

struct ZvMenuResourceEntry
{
    ZvMenuEntryKind kind;
    int32_t commandId;    // items only
    const char16_t* text; // pop-ups and items; "\t" separates the shortcut's label
};

// A key with its modifiers: the virtual-key code plus 0x100 for Shift, 0x200 for Ctrl and
// 0x400 for Alt.
struct ZvAcceleratorEntry
{
    int32_t keyCode;
    int32_t commandId;
};

inline constexpr int32_t kZvAcceleratorShift = 0x100;
inline constexpr int32_t kZvAcceleratorControl = 0x200;
inline constexpr int32_t kZvAcceleratorAlt = 0x400;

// What an update handler may change of an item before its pop-up shows.
struct ZvCommandState
{
    bool enabled = true;
    bool checked = false;
};

class ZvFrameMenu
{
public:
    using CommandHandler = std::function<void(int32_t commandId)>;
    using UpdateHandler = std::function<void(int32_t commandId, ZvCommandState* state)>;

    // Builds the bar's pop-ups (top-level entries must be pop-ups) and puts the accelerators on
    // `window`. An Alt accelerator wins over a pop-up's mnemonic of the same letter, whose "&"
    // is then dropped.
    ZvFrameMenu(QMenuBar* bar, QWidget* window, std::span<const ZvMenuResourceEntry> entries,
                std::span<const ZvAcceleratorEntry> accelerators, CommandHandler onCommand, UpdateHandler onUpdate);
    ~ZvFrameMenu();
    ZvFrameMenu(const ZvFrameMenu&) = delete;
    ZvFrameMenu& operator=(const ZvFrameMenu&) = delete;

    int32_t popupCount() const noexcept { return int32_t(popups_.size()); }
    // -1 for a pop-up index out of range.
    int32_t itemCount(int32_t popup) const;
    // The command id of the item at the position (0 for a separator); -1 out of range.
    int32_t itemId(int32_t popup, int32_t position) const;
    // The item's text; null out of range.
    ZvObjectPtr<ZvString> itemText(int32_t popup, int32_t position) const;
    ZvObjectPtr<ZvString> popupTitle(int32_t popup) const;
    // Appends an item at the end of the pop-up; false for a pop-up out of range.
    bool appendItem(int32_t popup, const ZvString* text, int32_t commandId);
    // Removes the item at the position; false out of range.
    bool deleteItem(int32_t popup, int32_t position);

    // Runs the update handler over the pop-up's items, as opening it does.
    void updatePopup(int32_t popup);
    // The state the last update left on the first item with the id; false when none.
    bool commandState(int32_t commandId, ZvCommandState* state) const;
    // Chooses the first item with the id as a click would: updates its pop-up, then hands the
    // id on when the item is enabled. False when no item has it or it is disabled.
    bool chooseCommand(int32_t commandId);

private:
    QMenu* popupAt(int32_t popup) const;
    void addItem(QMenu* menu, const QString& text, int32_t commandId);

    std::vector<QMenu*> popups_; // owned by the bar
    CommandHandler onCommand_;
    UpdateHandler onUpdate_;
};

} // namespace Zelvora::Gui
