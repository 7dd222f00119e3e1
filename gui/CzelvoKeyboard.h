// CzelvoKeyboard: turns a window's key messages into shortcut codes, the virtual-key code
// plus the code of the modifiers held (Shift 0x100, Ctrl 0x200, Shift+Ctrl 0x300, Ctrl+Alt
// 0x600), optionally remapped through eight pages of bindings, and hands each to its owner's
// callback. A key the callback consumes goes no further. Lives inside its owner window; a
// fixed table, nothing allocated per message. Main thread only.
//
//     CzelvoKeyboard keyboard(this, &Browser::shortcut);
//     bool eaten = keyboard.filterMessage(ZvKeyMessageFromEvent(widget, keyEvent)) == 1;
#pragma once

#include <cstdint>

class QKeyEvent;
class QObject;

namespace Zelvora::Gui {

enum class ZvKeyMessageKind : uint8_t
{
    KeyDown,
    KeyUp,
    Character,          // the text a key-down produced
    UnicodeCharacter,   // a character sent on its own
    SystemKeyDown,      // with Alt held
    SystemKeyUp,
    Other,
};

enum ZvKeyModifier : uint8_t
{
    ZvKeyModifierShift = 1,
    ZvKeyModifierControl = 2,
    ZvKeyModifierAlt = 4,
};

// One key message as the filter sees it: the window it came to, its kind, the virtual-key
// code, whether the key was already down, and the modifiers held when it happened.
struct ZvKeyMessage
{
    QObject* window = nullptr;
    ZvKeyMessageKind kind = ZvKeyMessageKind::Other;
    uint16_t virtualKey = 0;
    bool repeat = false;
    uint8_t modifiers = 0;   // ZvKeyModifier bits
};

// The record of a Qt key press or release (Alt held makes it a system key); a modifier key
// counts as held at its own press and as released at its own release.
ZvKeyMessage ZvKeyMessageFromEvent(QObject* window, const QKeyEvent& event);

// The key's index in the binding table, or -1 for a key that is never filtered.
int32_t ZvShortcutKeyIndex(uint8_t virtualKey) noexcept;
// The modifier code of the held modifiers: 0, 0x100, 0x200, 0x300 or 0x600.
int32_t ZvShortcutModifierCode(uint8_t modifiers) noexcept;

class CzelvoKeyboard
{
public:
    static constexpr int32_t pageCount = 8;
    static constexpr int32_t keyCount = 92;
    static constexpr int32_t modifierCombinations = 8;

    // Answers 1 to consume the key.
    using Callback = int32_t (*)(uint16_t page, uint16_t code, bool isDown, bool isRepeat, void* userData,
                                 QObject* window);

    CzelvoKeyboard(void* userData, Callback callback) noexcept;
    CzelvoKeyboard(const CzelvoKeyboard&) = delete;
    CzelvoKeyboard& operator=(const CzelvoKeyboard&) = delete;
    virtual ~CzelvoKeyboard() = default;

    // 1 when the message was consumed and must go no further, else 0. Key messages of keys
    // with an index go through translateKey; Alt's own messages are always consumed; a
    // character after a consumed key-down is swallowed, as is every unicode character.
    virtual int32_t filterMessage(const ZvKeyMessage& message);
    virtual int32_t modifierCode() const noexcept { return modifierCode_; }
    virtual uint8_t page() const noexcept { return uint8_t(page_ & 0xFF); }
    // Keeps the low byte and answers it.
    virtual uint8_t setPage(uint16_t page) noexcept;
    // The entry for the key and modifier combination of `code`; a value's low 12 bits are the
    // replacement code, 0 removes the binding. Pages of 8 or more hold no bindings.
    virtual void setBinding(uint16_t page, uint16_t code, uint16_t value) noexcept;
    virtual uint16_t binding(uint16_t page, uint16_t code) const noexcept;
    // A page below 8 clears that page, any other value every page.
    virtual void clearBindings(uint16_t page) noexcept;
    // The callback's answer for the code (0 without calling back for a key without index); a
    // key-up carries the modifiers its key went down with.
    virtual int32_t translateKey(uint16_t page, uint16_t code, bool isDown, bool isRepeat, QObject* window);

private:
    uint16_t* entry(uint16_t page, int32_t keyIndex, int32_t combination) noexcept;

    bool swallowNextCharacter_ = false;
    Callback callback_ = nullptr;
    void* userData_ = nullptr;
    uint16_t page_ = 0;
    int32_t modifierCode_ = 0;
    uint8_t keyMemory_[keyCount] = {};
    uint16_t bindings_[pageCount][keyCount][modifierCombinations] = {};
};

static_assert(sizeof(uint16_t[CzelvoKeyboard::pageCount][CzelvoKeyboard::keyCount][CzelvoKeyboard::modifierCombinations])
              == 11776);

} // namespace Zelvora::Gui
