// Turns Qt key events into what the toolkit dispatches on: the virtual-key code, the event
// type (key down, key up, or flags-changed for a modifier key), the modifier flags and the
// characters, with navigation and function keys as private-use characters. The same filter
// keeps platform/PlatformKeyboard's modifier state current. Main thread.
#pragma once

#include <QString>
#include <Qt>

#include <cstdint>

class QKeyEvent;

namespace Zelvora::Gui {

struct ZvTranslatedKey
{
    int32_t type = 0;          // ZvKeyDown, ZvKeyUp or ZvFlagsChanged
    uint16_t keyCode = 0;      // virtual-key code, 0 for keys without one
    uint32_t modifierFlags = 0;
    QString characters;
    QString charactersIgnoringModifiers;
    bool repeat = false;
};

// Virtual-key code of a Qt key; the keypad modifier picks the keypad codes.
uint16_t ZvVirtualKeyForQtKey(int qtKey, Qt::KeyboardModifiers modifiers);
// The private-use character of a function or navigation key, 0 for other keys.
char16_t ZvFunctionCharacterForVirtualKey(uint16_t virtualKey);
// While the Caps Lock key is held (from its press to its release as translated here) every
// key carries the Shift flag. Main thread.
ZvTranslatedKey ZvTranslateKeyEvent(const QKeyEvent& event);

// Records the modifier keys Qt reports as held in PlatformKeyboard. For a key event, the key
// itself counts as held on press and released on release; a right Ctrl key is told apart by
// its native key symbol.
void ZvFeedPlatformKeyboard(Qt::KeyboardModifiers modifiers);
void ZvFeedPlatformKeyboard(const QKeyEvent& event);

} // namespace Zelvora::Gui
