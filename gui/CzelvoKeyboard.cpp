/*
 * Turns Qt key events into shortcut codes and offers them to a single callback.
 * ZvKeyMessageFromEvent makes a plain record of the event, filterMessage works out the modifier
 * code, and translateKey applies the binding table and asks the callback. Two pieces of state tie
 * messages together: the modifiers remembered for a key when it goes down, and the flag that
 * swallows the character following a consumed key. Messages must therefore be passed in the order
 * they happened.
 */
#include "gui/CzelvoKeyboard.h"

#include "gui/ZvKeyTranslation.h"

#include <QKeyEvent>

#include <algorithm>
#include <iterator>

namespace Zelvora::Gui {

namespace {

constexpr uint8_t virtualKeyAlt = 0x12;
constexpr uint16_t modifierMask = 0x700;
constexpr uint16_t replacementMask = 0xFFF;
constexpr uint8_t memoryModifierBits = 0x0F;

// Keys whose index is not a plain offset from their code.
struct ListedKey
{
    uint8_t virtualKey;
    int8_t index;
};
constexpr ListedKey listedKeys[] = {
    {8, 0},   {9, 1},   {13, 2},  {20, 3},  {27, 4},  {45, 14}, {46, 15}, {93, 52},
    {219, 81}, {221, 82}, {186, 83}, {222, 84}, {192, 85}, {220, 86},
    {189, 87}, {187, 88}, {188, 89}, {190, 90}, {191, 91},
};

// Answers 0 for keys that are not modifiers, so setting or clearing the result changes nothing for
// them.
uint8_t modifierFromKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift: return ZvKeyModifierShift;
    case Qt::Key_Control: return ZvKeyModifierControl;
    case Qt::Key_Alt: return ZvKeyModifierAlt;
    default: return 0;
    }
}

} // namespace

// The ranges give 5-13, 16-25, 26-51 and 53-80, and the list fills the remaining places up to 91.
// Together they cover keyCount without overlap; a new key needs a free index and a larger table.
int32_t ZvShortcutKeyIndex(uint8_t virtualKey) noexcept
{
    if (virtualKey >= 32 && virtualKey <= 40)
        return virtualKey - 27;
    if (virtualKey >= 48 && virtualKey <= 57)
        return virtualKey - 32;
    if (virtualKey >= 65 && virtualKey <= 90)
        return virtualKey - 39;
    if (virtualKey >= 96 && virtualKey <= 123)
        return virtualKey - 43;
    for (const ListedKey& key : listedKeys)
        if (key.virtualKey == virtualKey)
            return key.index;
    return -1;
}

// The order of the tests decides mixed cases: all three modifiers give 0x300, Shift with Alt gives
// 0x100, and Alt alone gives 0.
int32_t ZvShortcutModifierCode(uint8_t modifiers) noexcept
{
    const bool shift = (modifiers & ZvKeyModifierShift) != 0;
    const bool control = (modifiers & ZvKeyModifierControl) != 0;
    const bool alt = (modifiers & ZvKeyModifierAlt) != 0;
    if (shift && control)
        return 0x300;
    if (control && alt)
        return 0x600;
    if (shift)
        return 0x100;
    if (control)
        return 0x200;
    return 0;
}

ZvKeyMessage ZvKeyMessageFromEvent(QObject* window, const QKeyEvent& event)
{
    ZvKeyMessage message;
    message.window = window;
    const bool press = event.type() == QEvent::KeyPress;
    // The kind is still Other here, which filterMessage lets through.
    if (!press && event.type() != QEvent::KeyRelease)
        return message;
    const Qt::KeyboardModifiers held = event.modifiers();
    uint8_t modifiers = 0;
    if (held & Qt::ShiftModifier)
        modifiers |= ZvKeyModifierShift;
    if (held & Qt::ControlModifier)
        modifiers |= ZvKeyModifierControl;
    if (held & Qt::AltModifier)
        modifiers |= ZvKeyModifierAlt;
    // Adding the key at its press and removing it at its release gives the same answer whether or
    // not Qt's state already includes the change.
    const uint8_t own = modifierFromKey(event.key());
    modifiers = press ? uint8_t(modifiers | own) : uint8_t(modifiers & ~own);
    message.modifiers = modifiers;
    message.virtualKey = ZvVirtualKeyForQtKey(event.key(), held);
    message.repeat = event.isAutoRepeat();
    // At Alt's own release its bit has just been cleared, so the key is tested too; otherwise that
    // release would not be a system key-up.
    const bool system = (modifiers & ZvKeyModifierAlt) != 0 || event.key() == Qt::Key_Alt;
    if (press)
        message.kind = system ? ZvKeyMessageKind::SystemKeyDown : ZvKeyMessageKind::KeyDown;
    else
        message.kind = system ? ZvKeyMessageKind::SystemKeyUp : ZvKeyMessageKind::KeyUp;
    return message;
}

CzelvoKeyboard::CzelvoKeyboard(void* userData, Callback callback) noexcept
    : callback_(callback), userData_(userData)
{
}

int32_t CzelvoKeyboard::filterMessage(const ZvKeyMessage& message)
{
    switch (message.kind) {
    case ZvKeyMessageKind::UnicodeCharacter:
        swallowNextCharacter_ = false;
        return 1;
    case ZvKeyMessageKind::Character:
        if (!swallowNextCharacter_)
            return 0;
        swallowNextCharacter_ = false;
        return 1;
    case ZvKeyMessageKind::Other: return 0;
    default: break;
    }
    const bool isDown = message.kind == ZvKeyMessageKind::KeyDown || message.kind == ZvKeyMessageKind::SystemKeyDown;
    // The modifiers come with the message itself: a modifier changed while another window had
    // the keys must not leak into the next shortcut.
    modifierCode_ = ZvShortcutModifierCode(message.modifiers);
    const auto code = uint16_t(modifierCode_ + (message.virtualKey & 0xFF));
    // Returns before the callback and leaves the swallow flag alone, but the modifier code has
    // already been updated.
    if ((message.virtualKey & 0xFF) == virtualKeyAlt)
        return 1;
    const int32_t answer = translateKey(page_, code, isDown, message.repeat, message.window);
    // Key-ups overwrite the flag as well, so a character must come before the next key message to
    // be matched with its key-down.
    swallowNextCharacter_ = answer == 1;
    return answer;
}

uint8_t CzelvoKeyboard::setPage(uint16_t page) noexcept
{
    page_ = page & 0xFF;
    return uint8_t(page_);
}

// The single bounds check for the table; the callers treat null as "no binding".
uint16_t* CzelvoKeyboard::entry(uint16_t page, int32_t keyIndex, int32_t combination) noexcept
{
    const uint16_t selected = page & 0xFF;
    if (selected >= pageCount || keyIndex < 0 || keyIndex >= keyCount || combination < 0
        || combination >= modifierCombinations)
        return nullptr;
    return &bindings_[selected][keyIndex][combination];
}

void CzelvoKeyboard::setBinding(uint16_t page, uint16_t code, uint16_t value) noexcept
{
    // Code 0x341 selects key index 26 (0x41 - 39) and combination 3.
    if (uint16_t* slot = entry(page, ZvShortcutKeyIndex(uint8_t(code & 0xFF)), (code & modifierMask) >> 8))
        *slot = value;
}

uint16_t CzelvoKeyboard::binding(uint16_t page, uint16_t code) const noexcept
{
    const uint16_t* slot = const_cast<CzelvoKeyboard*>(this)->entry(page, ZvShortcutKeyIndex(uint8_t(code & 0xFF)),
                                                                     (code & modifierMask) >> 8);
    return slot ? *slot : 0;
}

void CzelvoKeyboard::clearBindings(uint16_t page) noexcept
{
    if (page < pageCount)
        std::fill(std::begin(bindings_[page][0]), std::end(bindings_[page][keyCount - 1]), uint16_t(0));
    else
        std::fill(&bindings_[0][0][0], &bindings_[0][0][0] + sizeof(bindings_) / sizeof(uint16_t), uint16_t(0));
}

// Ctrl+C goes down as 0x243 and stores 2 for the key. If Ctrl is let go first, the key-up arrives
// as 0x43, and the stored 2 restores 0x243, so the callback sees a matching pair.
int32_t CzelvoKeyboard::translateKey(uint16_t page, uint16_t code, bool isDown, bool isRepeat, QObject* window)
{
    const int32_t keyIndex = ZvShortcutKeyIndex(uint8_t(code & 0xFF));
    if (keyIndex < 0)
        return 0;
    int32_t modifiers = isDown ? (code & modifierMask) : 0;
    uint8_t& memory = keyMemory_[keyIndex];
    if (isDown)
        memory = uint8_t((memory & ~memoryModifierBits) | ((modifiers >> 8) & memoryModifierBits));
    else
        modifiers = (memory & memoryModifierBits) << 8;
    const uint16_t* slot = entry(page, keyIndex, modifiers >> 8);
    const uint16_t bound = slot ? *slot : 0;
    // A binding replaces the modifiers along with the key: 0x243 bound to key 0x74 is reported as
    // 0x243, whatever was held.
    const auto finalCode = uint16_t(bound != 0 ? (bound & replacementMask) : ((code & 0xFF) + modifiers));
    return callback_ ? callback_(page, finalCode, isDown, isRepeat, userData_, window) : 0;
}

} // namespace Zelvora::Gui
