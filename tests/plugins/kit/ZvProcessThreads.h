// ZvProcessThreads: the threads of this process by id, for the module tests that see which
// threads a module started and whether they have ended.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace Zelvora::PluginTestKit {

// The ids of this process's threads now.
inline std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// The threads started since `before` and still running.
inline std::set<std::string> threadsSince(const std::set<std::string>& before)
{
    std::set<std::string> started;
    for (const std::string& id : threadIds())
        if (!before.contains(id))
            started.insert(id);
    return started;
}

} // namespace Zelvora::PluginTestKit
