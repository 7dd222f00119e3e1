/*
 * Gives responders their default behaviour, which for mouse and key-down events and for commands
 * is to hand them to the next responder. Each hop is a virtual call, so an override anywhere along
 * the chain can take the event and stop it there. The chain must end in a null link.
 */
#include "gui/ZvResponder.h"

#include "gui/ZvAlert.h"

namespace Zelvora::Gui {

ZvResponder::~ZvResponder() { nextResponder_ = nullptr; }

bool ZvResponder::acceptsFirstResponder() { return false; }
bool ZvResponder::becomeFirstResponder() { return true; }
bool ZvResponder::resignFirstResponder() { return true; }
bool ZvResponder::becomeKeyWindow() { return true; }
bool ZvResponder::resignKeyWindow() { return true; }

void ZvResponder::mouseDown(ZvEvent* event)
{
    if (nextResponder_)
        nextResponder_->mouseDown(event);
    else
        noResponderFor(event);
}

void ZvResponder::mouseUp(ZvEvent* event)
{
    if (nextResponder_)
        nextResponder_->mouseUp(event);
    else
        noResponderFor(event);
}

void ZvResponder::mouseDragged(ZvEvent* event)
{
    if (nextResponder_)
        nextResponder_->mouseDragged(event);
    else
        noResponderFor(event);
}

void ZvResponder::keyDown(ZvEvent* event)
{
    if (nextResponder_)
        nextResponder_->keyDown(event);
    else
        noResponderFor(event);
}

void ZvResponder::keyUp(ZvEvent*) {}

void ZvResponder::interpretKeyEvents(ZvObject*) {}

bool ZvResponder::respondsToCommand(int32_t code)
{
    // Answers for the rest of the chain, so true may come from a responder further on.
    return nextResponder_ ? nextResponder_->respondsToCommand(code) : false;
}

void ZvResponder::performCommand(int32_t code, ZvObject* argument)
{
    if (nextResponder_)
        nextResponder_->performCommand(code, argument);
}

void ZvResponder::noResponderFor(ZvEvent* event)
{
    // Unhandled mouse events and a null event stay silent.
    if (event && event->type() == ZvKeyDown)
        ZvMessageBeep();
}

void ZvResponder::forwardToChainEnd(ZvEvent* event)
{
    ZvResponder* last = this;
    // Walks the links directly, so the handlers of the responders in between are not called,
    // unlike with mouseDown or keyDown.
    while (last->nextResponder_)
        last = last->nextResponder_;
    last->noResponderFor(event);
}

const CLASSINFO* ZvResponder::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
