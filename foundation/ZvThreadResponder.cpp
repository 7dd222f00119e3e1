#include "foundation/ZvThreadResponder.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"

#include <new>

namespace Zelvora::Threads {

ZvThreadResponder* ZvThreadResponder::alloc()
{
    return ZvNew("ZvThreadResponder::alloc", [] { return new ZvThreadResponder; });
}

ZvThreadResponder* ZvThreadResponder::install()
{
    if (hook_ != 0)
        return this;
    threadId_.store(Platform::currentThreadId(), std::memory_order_release);
    active_.store(true, std::memory_order_release);
    sawCall_ = false;
    hook_ = Platform::installMessageHook([this](const Platform::ThreadMessage& message) {
        return takeMessage(message.message, message.wParam, message.lParam);
    });
    return this;
}

bool ZvThreadResponder::postCall(ZvThreadFunction function, ZvObject* first, ZvObject* second)
{
    // The address goes into a 64-bit number: a function pointer does not fit a 32-bit long.
    ZvObjectPtr<ZvNumber> address =
        ZvNumber::numberWithUnsignedLongLong(reinterpret_cast<uintptr_t>(function));
    // The list ends at its first null, so a null first argument leaves out the second.
    ZvObject* const items[] = {address.get(), first, second};
    const uint32_t count = !first ? 1 : !second ? 2 : 3;
    ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(items, count);
    if (!arguments)
        return false;
    // The message's own reference; the hook gives it back once the call has run.
    ZvArray* forMessage = static_cast<ZvArray*>(arguments->retain());
    if (!Platform::postThreadMessage(threadId(), ZvThreadCallMessage, reinterpret_cast<uintptr_t>(this),
                                     reinterpret_cast<intptr_t>(forMessage))) {
        forMessage->release();
        return false;
    }
    return true;
}

bool ZvThreadResponder::takeMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Matched by identity rather than through the thread's dictionary: while the destructor
    // drains the queue the responder has already left the dictionary, and its calls must still
    // be recognised so that their arguments are released.
    if (message != ZvThreadCallMessage || wParam != reinterpret_cast<uintptr_t>(this))
        return false;
    sawCall_ = true;
    // Adopts the message's reference, released also if the function throws.
    auto arguments = ZvObjectPtr<ZvArray>::adopt(reinterpret_cast<ZvArray*>(lParam));
    if (!arguments || arguments->count() == 0 || !isActive())
        return true;
    auto* address = static_cast<ZvNumber*>(arguments->objectAtIndex(0));
    auto function = reinterpret_cast<ZvThreadFunction>(static_cast<uintptr_t>(address->unsignedLongLongValue()));
    ZvObject* first = arguments->count() > 1 ? arguments->objectAtIndex(1) : nullptr;
    ZvObject* second = arguments->count() > 2 ? arguments->objectAtIndex(2) : nullptr;
    if (function)
        function(first, second);
    return true;
}

const CLASSINFO* ZvThreadResponder::classInfo() const { return &classRecord; }

ZvThreadResponder::~ZvThreadResponder()
{
    active_.store(false, std::memory_order_release);
    if (hook_ == 0 || threadId() != Platform::currentThreadId())
        return;
    // No new call can reach us (we left the thread's dictionary first), but calls already
    // queued hold argument references: take them all, which releases them unrun.
    do {
        sawCall_ = false;
        ZvThread::processPendingMessages();
    } while (sawCall_);
    Platform::removeMessageHook(hook_);
    hook_ = 0;
}

} // namespace Zelvora::Threads
