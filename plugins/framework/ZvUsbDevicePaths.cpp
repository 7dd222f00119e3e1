/*
 * Looks up one device path by its index in a list fetched anew on each call, so an index may mean
 * another device once something is plugged in or removed.
 */
#include "plugins/framework/ZvUsbDevicePaths.h"

#include "platform/PlatformUsbMonitor.h"

#include <mutex>

namespace Zelvora::Hid {

namespace {

std::mutex testPathsMutex;
std::optional<std::vector<std::u16string>> testPaths;

} // namespace

ZvObjectPtr<ZvString> ZvUsbDevicePathAtIndex(uint32_t index)
{
    std::optional<std::vector<std::u16string>> paths;
    {
        // Copied under the lock, so the system query below runs without it.
        std::lock_guard lock(testPathsMutex);
        paths = testPaths;
    }
    // An empty test list still counts as set and gives null for every index.
    if (!paths)
        paths = Platform::presentUsbDevicePaths();
    if (index >= paths->size())
        return {};
    const std::u16string& path = (*paths)[index];
    return ZvString::stringWithCharacters(path.data(), uint32_t(path.size()));
}

void ZvSetUsbDevicePathsForTesting(std::optional<std::vector<std::u16string>> paths)
{
    std::lock_guard lock(testPathsMutex);
    testPaths = std::move(paths);
}

} // namespace Zelvora::Hid
