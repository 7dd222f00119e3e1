// ZvTextDelegate: how a control learns what its field editor did. The editor's notifications
// reach handleNotification; "ZvTextDidEndEditingNotification" becomes textDidEndEditing, every
// other name is ignored. Main thread only.
#pragma once

#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationObserver.h"

namespace Zelvora::Gui {

// The name of the notification that ends editing (borrowed; made on first use).
ZvString* ZvTextDidEndEditingNotification();

class ZvTextDelegate : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification* notification) override;
    ~ZvTextDelegate() override = default;

    // Each takes a notification whose object is the field editor.
    virtual bool textShouldBeginEditing(ZvNotification* notification) = 0;
    virtual void textDidBeginEditing(ZvNotification* notification) = 0;
    virtual bool textShouldEndEditing(ZvNotification* notification) = 0;
    virtual void textDidEndEditing(ZvNotification* notification) = 0;
    virtual void textDidChange(ZvNotification* notification) = 0;
    virtual bool textShouldChange(ZvObject* first, ZvObject* second) = 0;

protected:
    ZvTextDelegate() = default;
};

} // namespace Zelvora::Gui
