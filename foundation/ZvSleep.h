// The thread layer's sleeps as free functions, for code that sleeps without otherwise using
// threads (the deadline waits of ZvConditionLock). They are ZvThread's own; see ZvThread.h.
// Any thread may sleep; the audio thread never does. Every sleep lasts at least 1 ms.
#pragma once

#include "foundation/ZvThread.h"

namespace Zelvora::Threads {

inline void sleepUntil(double time) noexcept { ZvThread::sleepUntil(time); }

inline void sleepForTimeInterval(double seconds) noexcept { ZvThread::sleepForTimeInterval(seconds); }

} // namespace Zelvora::Threads
