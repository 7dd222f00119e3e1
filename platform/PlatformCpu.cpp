#include "platform/PlatformCpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Platform {

bool cpuid(uint32_t leaf, CpuidRegisters& out) noexcept
{
    out = {};
#if defined(__x86_64__)
    // Every 64-bit x86 processor has the instruction.
    __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
    return true;
#elif defined(__i386__)
    // The compiler's check toggles the ID bit of the flags register; 0 means it would not move.
    if (__get_cpuid_max(0, nullptr) == 0)
        return false;
    __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
    return true;
#else
    (void)leaf;
    return false;
#endif
}

} // namespace Platform
