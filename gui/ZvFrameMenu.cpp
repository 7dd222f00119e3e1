/*
 * Builds a window's menu bar and keyboard shortcuts from resource tables and routes both to one
 * command handler. Each item carries its command id as action data, which the lookups, the state
 * update and the click handler rely on. Before a top-level popup opens, and before a command is
 * chosen by id, the update handler is asked for the state of that popup's items. Signal
 * connections capture this object, so it must outlive any use of the menus and shortcuts.
 */
#include "gui/ZvFrameMenu.h"

#include "gui/ZvQtString.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

#include <cassert>

namespace Zelvora::Gui {

namespace {

constexpr int32_t kVirtualKeyMask = 0xFF;

// The Qt key of a virtual-key code; 0 for keys an accelerator table does not use.
int qtKeyOfVirtualKey(int32_t virtualKey)
{
    // Letters, digits and function keys are consecutive in both numberings, so an offset is
    // enough: 0x74 is 4 past 0x70 and gives Qt::Key_F5.
    if (virtualKey >= 0x41 && virtualKey <= 0x5A)
        return Qt::Key_A + (virtualKey - 0x41);
    if (virtualKey >= 0x30 && virtualKey <= 0x39)
        return Qt::Key_0 + (virtualKey - 0x30);
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return Qt::Key_F1 + (virtualKey - 0x70);
    return 0;
}

QKeySequence keySequenceOf(int32_t keyCode)
{
    const int key = qtKeyOfVirtualKey(keyCode & kVirtualKeyMask);
    // An empty sequence tells the constructor to create no shortcut for this entry.
    if (!key)
        return {};
    Qt::KeyboardModifiers modifiers;
    if (keyCode & kZvAcceleratorShift)
        modifiers |= Qt::ShiftModifier;
    if (keyCode & kZvAcceleratorControl)
        modifiers |= Qt::ControlModifier;
    if (keyCode & kZvAcceleratorAlt)
        modifiers |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

// The pop-up title without its "&" when an Alt accelerator takes the mnemonic's letter: on the
// original system the accelerator wins, and Qt would otherwise fire neither.
QString mnemonicSafeTitle(const char16_t* text, std::span<const ZvAcceleratorEntry> accelerators)
{
    QString title = QString::fromUtf16(text);
    const qsizetype mark = title.indexOf(u'&');
    if (mark < 0 || mark + 1 >= title.size())
        return title;
    // Virtual-key codes of letters equal their upper-case characters, so "&File" yields 0x46, the
    // code in an Alt+F entry, and becomes "File". The modifiers must be Alt alone; Alt+Shift+F
    // leaves the mnemonic in place.
    const int32_t letter = title.at(mark + 1).toUpper().unicode();
    for (const ZvAcceleratorEntry& accelerator : accelerators) {
        if ((accelerator.keyCode & ~kVirtualKeyMask) == kZvAcceleratorAlt
            && (accelerator.keyCode & kVirtualKeyMask) == letter)
            return title.remove(mark, 1);
    }
    return title;
}

} // namespace

ZvFrameMenu::ZvFrameMenu(QMenuBar* bar, QWidget* window, std::span<const ZvMenuResourceEntry> entries,
                         std::span<const ZvAcceleratorEntry> accelerators, CommandHandler onCommand,
                         UpdateHandler onUpdate)
    : onCommand_(std::move(onCommand)), onUpdate_(std::move(onUpdate))
{
    // The stack of popups not yet closed; its top receives the next entry. Popup pushes and
    // EndPopup pops, so the table must be balanced and may hold items and separators only inside a
    // popup.
    std::vector<QMenu*> open;
    for (const ZvMenuResourceEntry& entry : entries) {
        switch (entry.kind) {
        case ZvMenuEntryKind::Popup: {
            QMenu* menu = open.empty() ? bar->addMenu(mnemonicSafeTitle(entry.text, accelerators))
                                       : open.back()->addMenu(QString::fromUtf16(entry.text));
            // Only top-level popups get an index and a state update on opening. The index stays
            // valid because popups_ grows nowhere but here and never shrinks.
            if (open.empty()) {
                const int32_t index = int32_t(popups_.size());
                popups_.push_back(menu);
                QObject::connect(menu, &QMenu::aboutToShow, menu, [this, index] { updatePopup(index); });
            }
            open.push_back(menu);
            break;
        }
        case ZvMenuEntryKind::Item:
            assert(!open.empty());
            addItem(open.back(), QString::fromUtf16(entry.text), entry.commandId);
            break;
        case ZvMenuEntryKind::Separator:
            assert(!open.empty());
            open.back()->addSeparator();
            break;
        case ZvMenuEntryKind::EndPopup:
            assert(!open.empty());
            open.pop_back();
            break;
        }
    }
    for (const ZvAcceleratorEntry& accelerator : accelerators) {
        const QKeySequence keys = keySequenceOf(accelerator.keyCode);
        if (keys.isEmpty())
            continue;
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        // The id is copied into the connection, so the accelerator table is needed only during
        // construction. A key press calls onCommand_ directly, without consulting the enabled
        // state of a menu item, and onCommand_ must therefore hold a function.
        const int32_t commandId = accelerator.commandId;
        QObject::connect(shortcut, &QShortcut::activated, shortcut, [this, commandId] { onCommand_(commandId); });
    }
}

ZvFrameMenu::~ZvFrameMenu() = default;

QMenu* ZvFrameMenu::popupAt(int32_t popup) const
{
    if (popup < 0 || popup >= popupCount())
        return nullptr;
    return popups_[size_t(popup)];
}

int32_t ZvFrameMenu::itemCount(int32_t popup) const
{
    QMenu* menu = popupAt(popup);
    // Separators and submenus count too, as they do for the positions the other methods take. An
    // empty popup answers 0, a popup index out of range -1.
    return menu ? int32_t(menu->actions().size()) : -1;
}

int32_t ZvFrameMenu::itemId(int32_t popup, int32_t position) const
{
    QMenu* menu = popupAt(popup);
    if (!menu || position < 0 || position >= menu->actions().size())
        return -1;
    // Separators and submenus carry no data and answer 0, which sets them apart from the -1 of a
    // bad position.
    return menu->actions().at(position)->data().toInt();
}

ZvObjectPtr<ZvString> ZvFrameMenu::itemText(int32_t popup, int32_t position) const
{
    QMenu* menu = popupAt(popup);
    if (!menu || position < 0 || position >= menu->actions().size())
        return {};
    return fromQString(menu->actions().at(position)->text());
}

ZvObjectPtr<ZvString> ZvFrameMenu::popupTitle(int32_t popup) const
{
    QMenu* menu = popupAt(popup);
    return menu ? fromQString(menu->title()) : ZvObjectPtr<ZvString>();
}

bool ZvFrameMenu::appendItem(int32_t popup, const ZvString* text, int32_t commandId)
{
    QMenu* menu = popupAt(popup);
    if (!menu)
        return false;
    addItem(menu, toQString(text), commandId);
    return true;
}

void ZvFrameMenu::addItem(QMenu* menu, const QString& text, int32_t commandId)
{
    QAction* action = menu->addAction(text);
    // Stored for the searches by id. Id 0 is also what an action without data reads as, so
    // updatePopup passes over such an item.
    action->setData(commandId);
    QObject::connect(action, &QAction::triggered, action, [this, commandId] { onCommand_(commandId); });
}

bool ZvFrameMenu::deleteItem(int32_t popup, int32_t position)
{
    QMenu* menu = popupAt(popup);
    if (!menu || position < 0 || position >= menu->actions().size())
        return false;
    QAction* action = menu->actions().at(position);
    menu->removeAction(action);
    // removeAction only detaches. An item made by addAction belongs to the menu and would stay in
    // memory until the menu goes, so it is deleted here; a submenu's action belongs to the submenu
    // and is left alone. Later items move up one position.
    if (action->parent() == menu)
        delete action;
    return true;
}

void ZvFrameMenu::updatePopup(int32_t popup)
{
    QMenu* menu = popupAt(popup);
    if (!menu || !onUpdate_)
        return;
    for (QAction* action : menu->actions()) {
        const int32_t commandId = action->data().toInt();
        if (action->isSeparator() || action->menu() || commandId == 0)
            continue;
        // The handler starts from the current state, so whatever it leaves untouched stays as it
        // was.
        ZvCommandState state;
        state.enabled = action->isEnabled();
        state.checked = action->isChecked();
        onUpdate_(commandId, &state);
        action->setEnabled(state.enabled);
        // Must come before setChecked, as Qt shows a check only on a checkable action. An item
        // becomes checkable when first checked and remains so afterwards. From then on Qt flips
        // the check at each trigger, so the handler sees the flipped value next time.
        action->setCheckable(state.checked || action->isCheckable());
        action->setChecked(state.checked);
    }
}

bool ZvFrameMenu::commandState(int32_t commandId, ZvCommandState* state) const
{
    // Answers the state left by the last update without asking onUpdate_. The first match in popup
    // order wins, items inside submenus are not searched, and without a match *state is not
    // written.
    for (QMenu* menu : popups_) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || action->menu() || action->data().toInt() != commandId)
                continue;
            state->enabled = action->isEnabled();
            state->checked = action->isChecked();
            return true;
        }
    }
    return false;
}

bool ZvFrameMenu::chooseCommand(int32_t commandId)
{
    for (int32_t popup = 0; popup < popupCount(); ++popup) {
        for (QAction* action : popups_[size_t(popup)]->actions()) {
            if (action->isSeparator() || action->menu() || action->data().toInt() != commandId)
                continue;
            // Refreshes the whole popup as opening it would, so the enabled test uses the current
            // state. If the first match is disabled the search ends with false, even when a later
            // popup repeats the id.
            updatePopup(popup);
            if (!action->isEnabled())
                return false;
            // Emits triggered, which runs onCommand_ before this method returns.
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace Zelvora::Gui
