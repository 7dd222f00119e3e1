// A message queue per thread, the program's stand-in for thread messages: any thread posts a
// message (a number and two words, or a function to run) to a thread by its id; only the
// owning thread takes messages from its queue, waiting, waiting with a time-out, or polling.
// A thread's queue exists from its first call here until the thread ends. The main thread's
// queue is drained by whoever runs the main loop; a wake handler lets an event loop that does
// not wait in this queue learn that something was posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace Platform {

// Message numbers with a fixed meaning.
inline constexpr uint32_t messageNull = 0x0000;  // a posted function; its work is the function
inline constexpr uint32_t messageQuit = 0x0012;  // ends a message loop; wParam is the exit code
inline constexpr uint32_t messageUser = 0x0400;  // the first number free for the program

// A queue refuses posts while this many messages wait in it, so a thread that stopped taking
// messages cannot make its queue grow without end.
inline constexpr size_t messageQueueLimit = 10000;

// Hears of posts a full queue refused, on the posting thread and outside every lock of the
// queues: once for each run of refusals to one thread (a post that queue takes ends the run),
// so that a flood is noticed without one report per dropped message.
using FullQueueReporter = void (*)(uint32_t threadId, uint32_t message) noexcept;
// Installs the reporter (null: none) and answers the one it replaces. Any thread.
FullQueueReporter setFullQueueReporter(FullQueueReporter reporter) noexcept;

struct ThreadMessage
{
    uint32_t message = messageNull;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::function<void()> call; // set for a posted function; run by dispatchMessage
};

// Makes the calling thread's queue now (every other operation on the calling thread does too),
// so that posts to it succeed from then on.
void ensureMessageQueue();

// Posts to the queue of the thread with this id (Platform::currentThreadId of that thread).
// False when that thread has no queue (never made one, or has ended) or its queue is full; the
// message is then dropped (a full queue tells the reporter). Safe on any thread.
bool postThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts a function that the target thread runs when it dispatches the message. On failure the
// function is destroyed without running.
bool postThreadCall(uint32_t threadId, std::function<void()> call);
// Posts messageQuit with the exit code to the calling thread's own queue.
void postQuitMessage(int32_t exitCode);

// Takes the oldest message of the calling thread's queue, waiting for one. False when the
// message taken is messageQuit.
bool getMessage(ThreadMessage& message);

enum class MessageWait { message, quit, timedOut };
// As getMessage, waiting at most the time-out (zero: only what is already there).
MessageWait waitMessage(ThreadMessage& message, std::chrono::milliseconds timeout);

enum class PeekMode { keep, remove };
// Looks at the oldest waiting message whose number lies in [first, last] (both 0: any) without
// waiting; with PeekMode::remove it is taken. False when there is none.
bool peekMessage(ThreadMessage& message, PeekMode mode, uint32_t first = 0, uint32_t last = 0);

// Runs a posted function; other thread messages have no receiver and are ignored here.
void dispatchMessage(ThreadMessage& message);

// A hook sees every message the calling thread takes from its queue (getMessage, waitMessage,
// peekMessage with remove), before the taker gets it. Hooks run newest first on the owning
// thread; one that answers true keeps the message from the older hooks. The message still
// reaches its taker.
using MessageHook = std::function<bool(const ThreadMessage&)>;
uint64_t installMessageHook(MessageHook hook);
bool removeMessageHook(uint64_t hookId);

// Installs (or, with an empty function, removes) the calling thread's wake handler: called after
// every successful post to this thread's queue, on the posting thread, outside the queue's lock.
// The main loop installs one that wakes its event loop, which then drains this queue. Removing
// it waits until a call to it already under way has returned.
void setMessageWakeHandler(std::function<void()> wake);

} // namespace Platform
