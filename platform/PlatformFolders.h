// The user's special folders, the process's private temporary folder and the program's own
// folder, as the file manager, the console log and the module loader need them.
// Process-wide; every function is safe on any thread. Paths are UTF-8, "/" separated, with no
// trailing "/"; an empty string means the folder cannot be known or made.
#pragma once

#include <string>

namespace Platform {

// The user's home: $HOME, else the password database's entry for the user.
std::string homeFolder();

// Where per-user settings live: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
// Not created here.
std::string configFolder();

// Local application data: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string localApplicationDataFolder();

// My Music: $XDG_MUSIC_DIR, else the MUSIC entry of user-dirs.dirs in the config folder, else
// ~/Music. The folder may not exist; nothing is created.
std::string musicFolder();

// My Documents, found the same way as the music folder (DOCUMENTS entry, else ~/Documents).
std::string documentsFolder();

// A folder only this process uses for its temporary files: made on the first call (mode 0700,
// a fresh name) under $XDG_RUNTIME_DIR when that is a writable folder, else under $TMPDIR, else
// /tmp; later calls answer the same folder. It is removed with everything in it when the
// process that made it exits normally (a forked child's exit leaves it alone); links inside are
// removed, never followed. Empty when no folder could be made (a later call tries again).
std::string privateTemporaryFolder();

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute, writable folder; else
// empty.
std::string runtimeFolder();

// The folder that holds the running program (from /proc/self/exe). Code is loaded only from
// beside the program, never from the current folder.
std::string executableFolder();

// Creates the folder and its missing parents with mode 0700 (existing ones are left as they
// are). True when the folder exists afterwards.
bool createPrivateFolders(const std::string& path);

} // namespace Platform
