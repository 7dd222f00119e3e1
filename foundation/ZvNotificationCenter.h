// ZvNotificationCenter: the one process-wide post office for named notifications. Observers
// register for a name (or every name) and a sender (or any sender); a post calls them
// synchronously on the posting thread. Made and released by the foundation's start and end;
// any thread may post, add and remove. Removing an observer waits for a delivery to it that is
// already running on another thread, so an object may remove itself and then be freed.
#pragma once

#include "foundation/ZvObject.h"

#include <memory>

namespace Zelvora {

class ZvDictionary;
class ZvNotification;
class ZvNotificationObserver;
class ZvString;

namespace Threads {
class ZvConditionLock;
}

class ZvNotificationCenter : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvNotificationCenter", &ZvObject::classRecord};

    // Makes the default centre, the sender that stands for any sender and the key
    // "ZvAllNotificationsKey" that stands for every name; nothing when the centre exists.
    static void initialize();
    // Releases the three and clears them. Called after every poster has stopped.
    static void terminate();
    // The default centre (borrowed); null before initialize and after terminate, so posters
    // that may run outside that time test it first.
    static ZvNotificationCenter* defaultCenter() noexcept;

    // Registers the observer for the name (null: every name) and the sender (null: any
    // sender). Registering the same triple again changes nothing. A null observer is ignored.
    // Waits until no lookup is in progress.
    void addObserver(ZvNotificationObserver* observer, ZvString* name, ZvObject* sender);
    // Removes the observer's registrations whose name is equal to `name` (null: every name,
    // the every-name registration included) and whose sender is `sender` (null: every sender,
    // the any-sender registration included). Deliveries of those registrations that have not
    // reached the observer yet skip it; one already running on another thread is waited for.
    // One running on the calling thread (the observer removing itself from inside
    // handleNotification) is not; nor, when removers inside deliveries wait for one another in
    // a circle, is the wait of the one that closed the circle (it could never end). Nothing
    // happens when all three are null; nothing is removed for a null observer.
    // Must not be called while holding anything the observer's handler waits for.
    void removeObserver(ZvNotificationObserver* observer, ZvString* name, ZvObject* sender);
    // Calls, on this thread, the observers of (name, sender), (every name, sender), (name, any
    // sender), (every name, any sender), in that order; the first two only when the
    // notification has a sender. An observer registered under several pairs is called once for
    // each. No lock is held while observers run.
    void postNotification(ZvNotification* notification);
    // Makes the notification and posts it; a null name posts nothing.
    void postNotificationName(ZvString* name, ZvObject* sender, ZvDictionary* userInfo);

    const CLASSINFO* classInfo() const override;
    // Waits until no lookup is in progress, then frees the tables.
    ~ZvNotificationCenter() override;

protected:
    ZvNotificationCenter();

private:
    struct Registrations;
    struct Deliveries;

    static ZvNotificationCenter* alloc();
    ZvNotificationCenter* init(ZvObject* anySender, ZvString* allNotificationsKey);

    void dispatchForKey(ZvNotification* notification, ZvString* name, const ZvObject* sender);

    // Its condition counts the lookups in progress; table changes wait for 0.
    ZvObjectPtr<Threads::ZvConditionLock> deliveryLock_;
    std::unique_ptr<Registrations> registrations_;  // changed only under deliveryLock_ at 0
    std::unique_ptr<Deliveries> deliveries_;        // its own mutex
    ZvObjectPtr<ZvObject> anySender_;
    ZvObjectPtr<ZvString> allNotificationsKey_;
};

} // namespace Zelvora
