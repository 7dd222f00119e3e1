// ZvNotificationObserver: what an object implements to receive notifications from the centre.
// The centre never retains observers; an observer removes its registrations before it is
// destroyed. handleNotification runs on whichever thread posted.
#pragma once

namespace Zelvora {

class ZvNotification;

class ZvNotificationObserver
{
public:
    // Called once for each registration that matches a post, on the posting thread, with no
    // lock of the centre held: it may post, add and remove observers, itself included.
    virtual void handleNotification(ZvNotification* notification) = 0;
    virtual ~ZvNotificationObserver() = default;

protected:
    ZvNotificationObserver() = default;
    ZvNotificationObserver(const ZvNotificationObserver&) = default;
    ZvNotificationObserver& operator=(const ZvNotificationObserver&) = default;
};

} // namespace Zelvora
