/*
 * Builds a notification in two steps, a bare allocation and then an initializer that fills in its
 * three references; the factory joins both and hands the result to an owning pointer.
 */
#include "foundation/ZvNotification.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"

#include <new>

namespace Zelvora {

ZvNotification* ZvNotification::alloc()
{
    return ZvNew("ZvNotification::alloc", [] { return new ZvNotification; });
}

ZvNotification* ZvNotification::initWithName(ZvString* name, ZvObject* object, ZvDictionary* userInfo)
{
    // Tested before any field is set, so an object this method returns normally has a name.
    if (!name)
        return ZvFailInit(this);
    name_.assign(name);
    object_.assign(object);
    userInfo_.assign(userInfo);
    return this;
}

ZvObjectPtr<ZvNotification> ZvNotification::notificationWithName(ZvString* name, ZvObject* object,
                                                                  ZvDictionary* userInfo)
{
    return ZvObjectPtr<ZvNotification>::adopt(alloc()->initWithName(name, object, userInfo));
}

const CLASSINFO* ZvNotification::classInfo() const { return &classRecord; }

ZvNotification::~ZvNotification() = default;

} // namespace Zelvora
