/*
 * Builds mouse and key events: each factory checks the type first, then fills a fresh object's
 * private fields before handing it out. There are no setters, so a field the factory leaves alone
 * keeps its default: a mouse event has null strings and key code 0.
 */
#include "gui/ZvEvent.h"

namespace Zelvora::Gui {

ZvObjectPtr<ZvEvent> ZvEvent::mouseEventWithType(int32_t type, float x, float y, uint32_t modifierFlags,
                                                 double time, ZvWindow* window, int32_t clickCount)
{
    // 20 is accepted apart from the range; 10, 11 and the key types 12 to 14 give null.
    if (!((type >= 0 && type <= 9) || type == 20))
        return {};
    auto event = ZvObjectPtr<ZvEvent>::adopt(new ZvEvent);
    event->type_ = type;
    event->location_ = {x, y};
    event->modifierFlags_ = modifierFlags;
    event->time_ = time;
    // A plain pointer, so the window has to outlive any use of it through the event.
    event->window_ = window;
    event->clickCount_ = clickCount;
    return event;
}

ZvObjectPtr<ZvEvent> ZvEvent::keyEventWithType(int32_t type, float x, float y, uint32_t modifierFlags,
                                               double time, ZvWindow* window, ZvString* characters,
                                               ZvString* charactersIgnoringModifiers, bool repeat,
                                               uint16_t keyCode)
{
    if (type < ZvKeyDown || type > ZvFlagsChanged)
        return {};
    auto event = ZvObjectPtr<ZvEvent>::adopt(new ZvEvent);
    event->type_ = type;
    event->location_ = {x, y};
    event->modifierFlags_ = modifierFlags;
    event->time_ = time;
    event->window_ = window;
    event->characters_.assign(characters);
    event->charactersIgnoringModifiers_.assign(charactersIgnoringModifiers);
    event->repeat_ = repeat ? 1 : 0;
    event->keyCode_ = keyCode;
    return event;
}

const CLASSINFO* ZvEvent::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
