// The mark that one copy of the program runs, and the line through which a second start asks
// that copy to show itself: a lock file and a local socket in the user's runtime folder. The
// kernel drops the lock when its holder dies, so a crashed copy's leftovers block nothing; the
// next first copy replaces its socket. Owned by the application; GUI thread.
//
//     SingleInstanceGuard guard("torvex");
//     if (guard.role() == SingleInstanceGuard::Role::Second) { guard.askFirstToRaise(5000); exit; }
//     watch guard.listeningDescriptor(); on input: if (guard.takeRaiseRequests()) raise window
#pragma once

#include <string>

namespace Platform {

class SingleInstanceGuard
{
public:
    enum class Role
    {
        First,    // this copy holds the lock and listens
        Second,   // another copy holds the lock
        Unguarded // no runtime folder or lock could be had: run, but nobody can be asked
    };

    // Takes "<folder>/<name>.lock" and, when it is ours, listens on "<folder>/<name>.socket".
    // The folder is $XDG_RUNTIME_DIR, else a private folder under the temporary folder.
    explicit SingleInstanceGuard(const std::string& name);
    // Closes and removes the socket and the lock file when this copy was the first.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    Role role() const noexcept { return role_; }
    const std::string& lockPath() const noexcept { return lockPath_; }
    const std::string& socketPath() const noexcept { return socketPath_; }

    // Second copy: asks the first to restore and raise its window. Retries while the first is
    // still starting (no socket yet), up to `timeoutMilliseconds`. True when the request was
    // delivered.
    bool askFirstToRaise(int timeoutMilliseconds) const;

    // First copy: the listening socket to watch for input; -1 when not listening.
    int listeningDescriptor() const noexcept { return listener_; }
    // First copy: takes every pending request without waiting; the number of raise requests.
    int takeRaiseRequests();

private:
    Role role_ = Role::Unguarded;
    std::string lockPath_;
    std::string socketPath_;
    int lockFile_ = -1;
    int listener_ = -1;
};

} // namespace Platform
