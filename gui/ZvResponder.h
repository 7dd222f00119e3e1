// ZvResponder: the root of everything that takes part in event handling (views and windows).
// It holds one plain link, the next responder; unless overridden, the event operations pass
// the event along that link and the last responder of the chain answers it with
// noResponderFor. Main thread only.
#pragma once

#include "foundation/ZvObject.h"
#include "gui/ZvEvent.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvResponder : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvResponder", &ZvObject::classRecord};

    virtual bool acceptsFirstResponder();   // false
    virtual bool becomeFirstResponder();    // true
    virtual bool resignFirstResponder();    // true
    virtual bool becomeKeyWindow();         // true
    virtual bool resignKeyWindow();         // true
    virtual void mouseDown(ZvEvent* event);
    virtual void mouseUp(ZvEvent* event);
    virtual void mouseDragged(ZvEvent* event);
    virtual void keyDown(ZvEvent* event);
    virtual void keyUp(ZvEvent* event);     // does nothing
    // An array of key events; does nothing.
    virtual void interpretKeyEvents(ZvObject* events);
    // Asks along the chain; false at its end.
    virtual bool respondsToCommand(int32_t code);
    // Passes along the chain; nothing at its end. Also answers the name doCommand.
    virtual void performCommand(int32_t code, ZvObject* argument);
    // Beeps for a key-down event; otherwise nothing.
    virtual void noResponderFor(ZvEvent* event);

    void doCommand(int32_t code, ZvObject* sender) { performCommand(code, sender); }
    // The last responder of the chain starting here answers the event with noResponderFor.
    // Also answers the name sendToLastResponder.
    void forwardToChainEnd(ZvEvent* event);
    void sendToLastResponder(ZvEvent* event) { forwardToChainEnd(event); }

    ZvResponder* nextResponder() const noexcept { return nextResponder_; }
    void setNextResponder(ZvResponder* responder) noexcept { nextResponder_ = responder; }

    const CLASSINFO* classInfo() const override;
    ~ZvResponder() override;

protected:
    ZvResponder() = default;

private:
    ZvResponder* nextResponder_ = nullptr; // not retained
};

} // namespace Zelvora::Gui
