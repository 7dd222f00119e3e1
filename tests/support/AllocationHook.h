// Counts heap allocations and frees made by a thread while it is marked as rendering, so tests
// can prove the audio thread's render path neither allocates nor frees: by new and delete, or by
// the C allocator, called from the program or from a library. Linking a program that uses
// RenderAllocationScope replaces the global operators new and delete and the C allocator's entry
// points for that program (under a sanitizer, which owns the C allocator, it hooks that instead;
// under ThreadSanitizer, the new and delete called from the libraries its suppressions ignore
// stay ignored).
#pragma once

namespace TestSupport {

// Marks the current thread as rendering for the scope's life and counts what it allocates or
// frees meanwhile.
class RenderAllocationScope
{
public:
    RenderAllocationScope();
    ~RenderAllocationScope();
    RenderAllocationScope(const RenderAllocationScope&) = delete;
    RenderAllocationScope& operator=(const RenderAllocationScope&) = delete;

    int allocations() const;
    int frees() const;
    // Of the allocations, those made by new: what the program's own code asks for, without what
    // a library it calls takes from the C allocator (a script engine's strings, say).
    int newAllocations() const;
};

} // namespace TestSupport
