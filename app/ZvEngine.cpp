#include "app/ZvEngine.h"

#include "app/ZvController.h"
#include "foundation/ZvString.h"

using namespace Zelvora;

namespace {

std::atomic<ZvEngine*> sharedEngine_{nullptr};  // retained once

} // namespace

const CLASSINFO* ZvEngine::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvEngine> ZvEngine::engine()
{
    return ZvObjectPtr<ZvEngine>::adopt(ZvNew("ZvEngine::engine", [] { return new ZvEngine; }));
}

ZvEngine::~ZvEngine()
{
    for (auto& slot : controllers_) {
        if (ZvController* controller = slot.exchange(nullptr))
            controller->release();
    }
}

ZvEngine* ZvEngine::sharedEngine() noexcept { return sharedEngine_.load(std::memory_order_acquire); }

void ZvEngine::setSharedEngine(ZvEngine* engine)
{
    if (engine)
        engine->retain();
    if (ZvEngine* old = sharedEngine_.exchange(engine, std::memory_order_acq_rel))
        old->release();
}

ZvController* ZvEngine::controller(uint32_t index) const noexcept
{
    if (index >= kControllerCount)
        return nullptr;
    return controllers_[index].load(std::memory_order_acquire);
}

ZvObjectPtr<ZvString> ZvEngine::controllerName(uint32_t index) const
{
    const char16_t* name = u"Unknown";
    if (index <= kElementPlayer3)
        name = u"Player";
    else if (index == kElementLibrary)
        name = u"Library";
    else if (index == kElementMixer)
        name = u"Mixer";
    else if (index == kElementMaster)
        name = u"Master";
    return ZvString::stringWithWideChars(name);
}

bool ZvEngine::setController(uint32_t index, ZvController* controller)
{
    if (index >= kControllerCount)
        return false;
    if (controller)
        controller->retain();
    if (ZvController* old = controllers_[index].exchange(controller, std::memory_order_acq_rel))
        old->release();
    return true;
}
