#include "platform/PlatformKeyboard.h"

#include <atomic>
#include <cstddef>

namespace Platform {

namespace {

// One flag per key; plain atomics because the GUI thread writes while workers may read.
std::atomic<bool> gKeyDown[4];

std::atomic<bool>* flagFor(ModifierKey key) noexcept
{
    const auto index = static_cast<std::size_t>(key);
    return index < std::size(gKeyDown) ? &gKeyDown[index] : nullptr;
}

} // namespace

bool isModifierKeyDown(ModifierKey key) noexcept
{
    const auto* flag = flagFor(key);
    return flag && flag->load(std::memory_order_acquire);
}

void setModifierKeyDown(ModifierKey key, bool down) noexcept
{
    if (auto* flag = flagFor(key))
        flag->store(down, std::memory_order_release);
}

} // namespace Platform
