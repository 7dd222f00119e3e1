// Counts heap allocations and frees made by a thread while it is marked as rendering, so tests
// can prove the audio thread's render path neither allocates nor frees. Linking a program that
// uses RenderAllocationScope replaces the global operators new and delete for that program (under
// ThreadSanitizer, those called from the libraries its suppressions ignore stay ignored).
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
};

} // namespace TestSupport
