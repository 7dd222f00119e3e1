// The program clock: seconds, as a double, since 1 January 2001 00:00:00 UTC. It is anchored
// on the system time and advanced by the monotonic counter, so it is absolute and smooth; the
// first read after a day of running anchors it afresh. Process-wide; readable on every
// thread, the audio thread included.
#pragma once

namespace Zelvora {

// Takes the anchor (a counter reading and the UTC system time). Called once at foundation
// start; the clock also anchors itself on its first read and after each day of running.
void ZvTimeInitialize() noexcept;

// The program clock now. Lock-free and allocation-free: safe on the audio thread.
double ZvTimeNow() noexcept;

} // namespace Zelvora
