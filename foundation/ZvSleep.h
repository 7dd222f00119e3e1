// The thread layer's sleeps, measured on the program clock. Any thread may sleep; the audio
// thread never does. Every sleep lasts at least 1 ms.
#pragma once

namespace Zelvora::Threads {

// Sleeps the whole milliseconds from now until `time` (program-clock seconds); 1 ms when
// `time` is not in the future or less than a millisecond away.
void sleepUntil(double time) noexcept;

// Sleeps until the program clock has advanced by `seconds` (at least 1 ms).
void sleepForTimeInterval(double seconds) noexcept;

} // namespace Zelvora::Threads
