// ZvConnectionGate: many threads use a database connection at once, one thread replaces it alone.
// A thread may enter again while it is inside (a row callback that runs a statement, every
// statement of the block it holds open) without waiting. A thread waiting to replace the
// connection keeps threads that are not yet inside out, so a steady flow of statements on other
// threads cannot hold the replacement off for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Zelvora::Database {

class ZvConnectionGate
{
public:
    ZvConnectionGate() = default;
    ZvConnectionGate(const ZvConnectionGate&) = delete;
    ZvConnectionGate& operator=(const ZvConnectionGate&) = delete;

    // Shared use; every enter is matched by a leave on the same thread.
    void enter();
    void leave();
    // Whether the calling thread is inside.
    bool isInside() const;

    // Sole use: waits until no other thread is inside and keeps new ones out. False at once when
    // the calling thread is inside itself: it would wait for ever.
    bool enterAlone();
    void leaveAlone();

    // Shared use for a scope.
    class Inside
    {
    public:
        explicit Inside(ZvConnectionGate& gate) : gate_(gate) { gate_.enter(); }
        ~Inside() { gate_.leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        ZvConnectionGate& gate_;
    };

    // Sole use for a scope; test it: false when the calling thread is inside.
    class Alone
    {
    public:
        explicit Alone(ZvConnectionGate& gate) : gate_(gate), entered_(gate.enterAlone()) {}
        ~Alone()
        {
            if (entered_)
                gate_.leaveAlone();
        }
        explicit operator bool() const { return entered_; }
        Alone(const Alone&) = delete;
        Alone& operator=(const Alone&) = delete;

    private:
        ZvConnectionGate& gate_;
        bool entered_;
    };

private:
    // How often the calling thread is inside this gate now.
    int32_t& depthHere() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int32_t threadsInside_ = 0;
    int32_t waitingAlone_ = 0;
    bool alone_ = false;
};

} // namespace Zelvora::Database
