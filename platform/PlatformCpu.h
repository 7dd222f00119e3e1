// The processor's identification instruction, as the vector maths needs it to pick its wide
// paths. Stateless; any thread may call it.
#pragma once

#include <cstdint>

namespace Platform {

// The four registers one identification leaf answers.
struct CpuidRegisters
{
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Runs identification leaf `leaf` (sub-leaf 0) into `out`. False, with `out` cleared, when the
// processor has no identification instruction (not an x86 processor, or one too old for it).
// The leaf is not checked against the highest one the processor offers: callers ask leaf 0
// first when they need to know.
bool cpuid(uint32_t leaf, CpuidRegisters& out) noexcept;

} // namespace Platform
