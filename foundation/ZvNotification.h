// ZvNotification: one named broadcast message, with the object that sent it and optional
// user information. Immutable once made, so it may be read on any thread; the centre
// delivers it on the posting thread (ZvNotificationCenter.h).
#pragma once

#include "foundation/ZvObject.h"

namespace Zelvora {

class ZvDictionary;
class ZvString;

class ZvNotification : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvNotification", &ZvObject::classRecord};

    static ZvNotification* alloc();
    // Retains the three; fails (releases, answers null) when the name is null.
    ZvNotification* initWithName(ZvString* name, ZvObject* object, ZvDictionary* userInfo);
    static ZvObjectPtr<ZvNotification> notificationWithName(ZvString* name, ZvObject* object,
                                                            ZvDictionary* userInfo);

    // Borrowed. The name is never null; object and user information may be.
    ZvString* name() const noexcept { return name_.get(); }
    ZvObject* object() const noexcept { return object_.get(); }
    ZvDictionary* userInfo() const noexcept { return userInfo_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvNotification() override;

protected:
    ZvNotification() = default;

private:
    ZvObjectPtr<ZvString> name_;
    ZvObjectPtr<ZvObject> object_;
    ZvObjectPtr<ZvDictionary> userInfo_;
};

} // namespace Zelvora
