/*
 * Creates a fresh temporary folder, points the home, XDG and TMPDIR variables into it and keeps
 * its path in `root`, which tearDown() empties after deleting the tree, so a second call does
 * nothing.
 */
#include "tests/support/TestHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace TestHome {
namespace {
std::string root;
}

void setUp()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvex-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the test home");
    root = pattern;
    namespace fs = std::filesystem;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_RUNTIME_DIR", "/runtime"},
        {"XDG_MUSIC_DIR", "/Music"},
        {"TMPDIR", "/tmp"},
    };
    for (const auto& [name, sub] : folders) {
        std::string dir = root + sub;
        fs::create_directories(dir);
        setenv(name, dir.c_str(), 1);
    }
    // The XDG specification wants the runtime folder open to its owner alone, whatever the umask
    // gave.
    fs::permissions(root + "/runtime", fs::perms::owner_all);
}

void tearDown()
{
    if (root.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    root.clear();
}

const std::string& path() { return root; }

} // namespace TestHome
