// ZvEvent: one mouse or keyboard input as the window hands it to the view tree. Made by the
// window for each input and released once dispatched; never changed after creation. Main
// thread.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"
#include "gui/ZvGeometry.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvWindow;

// Event types the window makes.
enum ZvEventType : int32_t
{
    ZvLeftMouseDown = 0,
    ZvLeftMouseUp = 1,
    ZvRightMouseDown = 4,
    ZvRightMouseUp = 5,
    ZvLeftMouseDragged = 7,   // only while a control tracks the mouse
    ZvKeyDown = 12,
    ZvKeyUp = 13,
    ZvFlagsChanged = 14,      // a modifier key pressed or released
};

// Modifier flags of keyboard events (mouse events carry 0).
enum ZvModifierFlag : uint32_t
{
    ZvShiftKeyMask = 0x20000,        // Shift or Caps Lock
    ZvControlKeyMask = 0x40000,
    ZvAlternateKeyMask = 0x80000,
    ZvCommandKeyMask = 0x100000,     // either Windows key
    ZvNumericPadKeyMask = 0x200000,
    ZvFunctionKeyMask = 0x800000,    // the character is a private-use function character
};

class ZvEvent : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvEvent", &ZvObject::classRecord};

    // Types 0-9 and 20; null for any other type.
    static ZvObjectPtr<ZvEvent> mouseEventWithType(int32_t type, float x, float y, uint32_t modifierFlags,
                                                   double time, ZvWindow* window, int32_t clickCount);
    // Types 12-14 (click count 0, both strings retained); null for any other type.
    static ZvObjectPtr<ZvEvent> keyEventWithType(int32_t type, float x, float y, uint32_t modifierFlags,
                                                 double time, ZvWindow* window, ZvString* characters,
                                                 ZvString* charactersIgnoringModifiers, bool repeat,
                                                 uint16_t keyCode);

    int32_t type() const noexcept { return type_; }
    ZvPoint locationInWindow() const noexcept { return location_; }
    uint32_t modifierFlags() const noexcept { return modifierFlags_; }
    double timestamp() const noexcept { return time_; }
    int32_t clickCount() const noexcept { return clickCount_; }
    ZvString* characters() const noexcept { return characters_.get(); }
    ZvString* charactersIgnoringModifiers() const noexcept { return charactersIgnoringModifiers_.get(); }
    bool isARepeat() const noexcept { return repeat_ != 0; }
    uint16_t keyCode() const noexcept { return keyCode_; }
    ZvWindow* window() const noexcept { return window_; }

    const CLASSINFO* classInfo() const override;

protected:
    ZvEvent() = default;

private:
    int32_t type_ = 0;
    ZvPoint location_;
    uint32_t modifierFlags_ = 0;
    double time_ = 0;
    int32_t clickCount_ = 0;
    ZvObjectPtr<ZvString> characters_;
    ZvObjectPtr<ZvString> charactersIgnoringModifiers_;
    uint8_t repeat_ = 0;
    uint16_t keyCode_ = 0;
    ZvWindow* window_ = nullptr; // not retained
};

} // namespace Zelvora::Gui
