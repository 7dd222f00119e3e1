/*
 * Asks the kernel once per thread and keeps the answer in thread-local storage.
 */
#include "platform/PlatformThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

uint32_t currentThreadId() noexcept
{
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

} // namespace Platform
