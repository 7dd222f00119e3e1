/*
 * Translates a QKeyEvent in steps that build on each other: the key code comes first, the event
 * type and flags follow from it, and the characters are chosen last. Codes come from arithmetic on
 * Qt's contiguous key ranges or from the tables. capsLockHeld lives on between calls, so both
 * presses and releases have to pass through ZvTranslateKeyEvent. ZvFeedPlatformKeyboard works
 * apart from that and passes the held modifiers on to the platform layer.
 */
#include "gui/ZvKeyTranslation.h"

#include "gui/ZvEvent.h"
#include "platform/PlatformKeyboard.h"

#include <QKeyEvent>

namespace Zelvora::Gui {

namespace {

// The native key symbol of the right Ctrl key.
constexpr quint32 nativeRightControl = 0xffe4;

// Windows virtual-key codes. Digits and letters are not listed because their codes equal their
// ASCII values and are computed.
enum VirtualKey : uint16_t
{
    VkCancel = 0x03, VkBack = 0x08, VkTab = 0x09, VkClear = 0x0C, VkReturn = 0x0D,
    VkShift = 0x10, VkControl = 0x11, VkMenuKey = 0x12, VkPause = 0x13, VkCapital = 0x14,
    VkEscape = 0x1B, VkSpace = 0x20, VkPrior = 0x21, VkNext = 0x22, VkEnd = 0x23, VkHome = 0x24,
    VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28, VkSelect = 0x29, VkPrint = 0x2A,
    VkExecute = 0x2B, VkInsert = 0x2D, VkDelete = 0x2E, VkHelp = 0x2F, VkApps = 0x5D,
    VkNumpad0 = 0x60, VkMultiply = 0x6A, VkAdd = 0x6B, VkSubtract = 0x6D, VkDecimal = 0x6E,
    VkDivide = 0x6F, VkF1 = 0x70, VkF24 = 0x87, VkNumLock = 0x90, VkScroll = 0x91,
    VkOemClear = 0xFE,
};

struct KeyCode
{
    int qtKey;
    uint16_t virtualKey;
};

// Qt reports a shifted symbol as a key of its own, so two Qt keys can share a code: the key for ;
// arrives as Key_Semicolon or Key_Colon and gives 0xBA both times.
constexpr KeyCode namedKeys[] = {
    {Qt::Key_Cancel, VkCancel}, {Qt::Key_Backspace, VkBack}, {Qt::Key_Tab, VkTab}, {Qt::Key_Backtab, VkTab},
    {Qt::Key_Clear, VkOemClear}, {Qt::Key_Return, VkReturn}, {Qt::Key_Enter, VkReturn},
    {Qt::Key_Shift, VkShift}, {Qt::Key_Control, VkControl}, {Qt::Key_Alt, VkMenuKey},
    {Qt::Key_AltGr, VkMenuKey}, {Qt::Key_Pause, VkPause}, {Qt::Key_CapsLock, VkCapital},
    {Qt::Key_Escape, VkEscape}, {Qt::Key_Space, VkSpace}, {Qt::Key_PageUp, VkPrior},
    {Qt::Key_PageDown, VkNext}, {Qt::Key_End, VkEnd}, {Qt::Key_Home, VkHome}, {Qt::Key_Left, VkLeft},
    {Qt::Key_Up, VkUp}, {Qt::Key_Right, VkRight}, {Qt::Key_Down, VkDown}, {Qt::Key_Select, VkSelect},
    {Qt::Key_Print, VkPrint}, {Qt::Key_Execute, VkExecute}, {Qt::Key_Insert, VkInsert}, {Qt::Key_Delete, VkDelete},
    {Qt::Key_Help, VkHelp}, {Qt::Key_Menu, VkApps}, {Qt::Key_NumLock, VkNumLock},
    {Qt::Key_ScrollLock, VkScroll},
    // US punctuation, plain and shifted.
    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA}, {Qt::Key_Equal, 0xBB}, {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC}, {Qt::Key_Less, 0xBC}, {Qt::Key_Minus, 0xBD}, {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE}, {Qt::Key_Greater, 0xBE}, {Qt::Key_Slash, 0xBF}, {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
    // Shifted digits keep their digit key.
    {Qt::Key_ParenRight, 0x30}, {Qt::Key_Exclam, 0x31}, {Qt::Key_At, 0x32}, {Qt::Key_NumberSign, 0x33},
    {Qt::Key_Dollar, 0x34}, {Qt::Key_Percent, 0x35}, {Qt::Key_AsciiCircum, 0x36},
    {Qt::Key_Ampersand, 0x37}, {Qt::Key_Asterisk, 0x38}, {Qt::Key_ParenLeft, 0x39},
};

// Searched before namedKeys when the keypad modifier is set, so a keypad period gives VkDecimal
// and not 0xBE. Key_Clear is in both tables with different codes.
constexpr KeyCode keypadKeys[] = {
    {Qt::Key_Asterisk, VkMultiply}, {Qt::Key_Plus, VkAdd}, {Qt::Key_Minus, VkSubtract},
    {Qt::Key_Period, VkDecimal}, {Qt::Key_Comma, VkDecimal}, {Qt::Key_Slash, VkDivide},
    {Qt::Key_Enter, VkReturn},
    // Keypad 5 without Num Lock.
    {Qt::Key_Clear, VkClear},
};

struct FunctionCharacter
{
    uint16_t virtualKey;
    char16_t character;
};

constexpr FunctionCharacter functionCharacters[] = {
    {VkCancel, 0xF732}, {VkPause, 0xF730}, {VkPrior, 0xF72C}, {VkNext, 0xF72D}, {VkEnd, 0xF72B},
    {VkHome, 0xF729}, {VkLeft, 0xF702}, {VkUp, 0xF700}, {VkRight, 0xF703}, {VkDown, 0xF701},
    {VkSelect, 0xF741}, {VkPrint, 0xF738}, {VkExecute, 0xF742}, {VkInsert, 0xF727},
    {VkDelete, 0xF728}, {VkHelp, 0xF746}, {VkScroll, 0xF72F}, {VkOemClear, 0xF73A},
};
// The character for F1; the others follow in order, so F12 is 0xF70F.
constexpr char16_t firstFunctionKeyCharacter = 0xF704;

// Whether the Caps Lock key is down: Qt reports no modifier for it. Main thread.
bool capsLockHeld = false;

// Picks the keys reported as ZvFlagsChanged. Scroll Lock is not one of them: it stays an ordinary
// key with a function character.
bool isModifierKey(uint16_t virtualKey)
{
    return virtualKey == VkShift || virtualKey == VkControl || virtualKey == VkMenuKey || virtualKey == VkCapital
        || virtualKey == VkNumLock;
}

// Qt reports a modifier key's own press inconsistently across platforms; the key itself
// counts as held on press and released on release.
Qt::KeyboardModifiers modifiersWithKey(const QKeyEvent& event)
{
    Qt::KeyboardModifiers modifiers = event.modifiers();
    Qt::KeyboardModifier own = Qt::NoModifier;
    switch (event.key()) {
    case Qt::Key_Shift: own = Qt::ShiftModifier; break;
    case Qt::Key_Control: own = Qt::ControlModifier; break;
    case Qt::Key_Alt: own = Qt::AltModifier; break;
    case Qt::Key_Meta: own = Qt::MetaModifier; break;
    // Other keys, AltGr among them, keep the modifiers as Qt reported them.
    default: return modifiers;
    }
    // Only the key's own flag changes: releasing Shift with Ctrl still down leaves Ctrl set.
    modifiers.setFlag(own, event.type() == QEvent::KeyPress);
    return modifiers;
}

} // namespace

uint16_t ZvVirtualKeyForQtKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Key_7 gives 0x37, or 0x67 from the keypad.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return uint16_t((keypad ? VkNumpad0 : 0x30) + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return uint16_t(0x41 + (qtKey - Qt::Key_A));
    // F1 to F24 fill 0x70 to 0x87 without a gap, so F5 gives 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return uint16_t(VkF1 + (qtKey - Qt::Key_F1));
    if (keypad)
        for (const KeyCode& code : keypadKeys)
            if (code.qtKey == qtKey)
                return code.virtualKey;
    // Keypad keys missing from keypadKeys, such as the arrows without Num Lock, get their codes
    // here.
    for (const KeyCode& code : namedKeys)
        if (code.qtKey == qtKey)
            return code.virtualKey;
    return 0;
}

char16_t ZvFunctionCharacterForVirtualKey(uint16_t virtualKey)
{
    if (virtualKey >= VkF1 && virtualKey <= VkF24)
        return char16_t(firstFunctionKeyCharacter + (virtualKey - VkF1));
    for (const FunctionCharacter& entry : functionCharacters)
        if (entry.virtualKey == virtualKey)
            return entry.character;
    return 0;
}

ZvTranslatedKey ZvTranslateKeyEvent(const QKeyEvent& event)
{
    ZvTranslatedKey key;
    const Qt::KeyboardModifiers modifiers = modifiersWithKey(event);
    // Qt's own modifiers will do here, since only the keypad flag is read and modifiersWithKey
    // leaves that alone.
    key.keyCode = ZvVirtualKeyForQtKey(event.key(), event.modifiers());
    key.repeat = event.isAutoRepeat();
    const bool press = event.type() == QEvent::KeyPress;
    // Press and release of a modifier key give the same type; the flags tell them apart.
    key.type = isModifierKey(key.keyCode) ? ZvFlagsChanged : (press ? ZvKeyDown : ZvKeyUp);

    if (modifiers & Qt::ShiftModifier)
        key.modifierFlags |= ZvShiftKeyMask;
    // Auto-repeat can deliver releases while the key is still down, and these must not end the
    // hold.
    if (key.keyCode == VkCapital && !key.repeat)
        capsLockHeld = press;
    // Tested after the update, so the Caps Lock press already carries Shift and its release no
    // longer does so on this account.
    if (capsLockHeld)
        key.modifierFlags |= ZvShiftKeyMask;
    if (modifiers & Qt::ControlModifier)
        key.modifierFlags |= ZvControlKeyMask;
    if (modifiers & Qt::AltModifier)
        key.modifierFlags |= ZvAlternateKeyMask;
    if (modifiers & Qt::MetaModifier)
        key.modifierFlags |= ZvCommandKeyMask;
    // Covers the keypad digits only; operators such as VkAdd don't get the flag.
    if (key.keyCode >= VkNumpad0 && key.keyCode <= VkNumpad0 + 9)
        key.modifierFlags |= ZvNumericPadKeyMask;

    // Function characters take the place of Qt's text, on release as well as on press.
    if (const char16_t function = ZvFunctionCharacterForVirtualKey(key.keyCode)) {
        key.modifierFlags |= ZvFunctionKeyMask;
        key.characters = key.charactersIgnoringModifiers = QString(QChar(function));
        return key;
    }
    // The codes of these four keys equal their ASCII control characters, for example 0x09 for Tab,
    // so the code serves as the character. Backtab arrives here as Tab, and only the Shift flag
    // sets it apart.
    if (key.keyCode == VkBack || key.keyCode == VkTab || key.keyCode == VkReturn || key.keyCode == VkEscape) {
        key.characters = key.charactersIgnoringModifiers = QString(QChar(char16_t(key.keyCode)));
        return key;
    }
    // Modifier keys leave both strings empty.
    if (key.type == ZvFlagsChanged)
        return key;
    // With Ctrl held the text may be a control character: Ctrl+C gives 0x03. The plain character
    // is therefore rebuilt from the Qt key, whose letters are upper case: 0x43 becomes "c", or "C"
    // with Shift. A Qt key outside 0x20 to 0x7E leaves charactersIgnoringModifiers empty when Ctrl
    // or Alt is down.
    key.characters = event.text();
    // Without Ctrl and Alt the key gives its plain character (Shift still counts).
    const int qtKey = event.key();
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier)))
        key.charactersIgnoringModifiers = key.characters;
    else if (qtKey >= 0x20 && qtKey <= 0x7E)
        key.charactersIgnoringModifiers = (modifiers & Qt::ShiftModifier) ? QString(QChar(qtKey))
                                                                          : QString(QChar(qtKey)).toLower();
    return key;
}

void ZvFeedPlatformKeyboard(Qt::KeyboardModifiers modifiers)
{
    Platform::setModifierKeyDown(Platform::ModifierKey::Shift, modifiers & Qt::ShiftModifier);
    Platform::setModifierKeyDown(Platform::ModifierKey::Control, modifiers & Qt::ControlModifier);
    Platform::setModifierKeyDown(Platform::ModifierKey::Alt, modifiers & Qt::AltModifier);
    // Qt's flags don't say which Ctrl key is down, so LeftControl can only be cleared here;
    // setting it takes a key event.
    if (!(modifiers & Qt::ControlModifier))
        Platform::setModifierKeyDown(Platform::ModifierKey::LeftControl, false);
}

void ZvFeedPlatformKeyboard(const QKeyEvent& event)
{
    // Passes the state as it is after this event, so a Shift press already counts as held.
    ZvFeedPlatformKeyboard(modifiersWithKey(event));
    if (event.key() == Qt::Key_Control && event.nativeVirtualKey() != nativeRightControl)
        Platform::setModifierKeyDown(Platform::ModifierKey::LeftControl, event.type() == QEvent::KeyPress);
}

} // namespace Zelvora::Gui
