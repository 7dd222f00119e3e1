// ZvPluginClock: the clock a controller plug-in reads and sleeps on: the program clock and a real
// sleep unless a test installs its own pair, whose sleep then advances its time. Install before
// the plug-in's threads run and remove after they end; any thread may read and sleep.
#pragma once

namespace Zelvora {

using ZvPluginClockNow = double (*)() noexcept;
using ZvPluginClockSleep = void (*)(double seconds) noexcept;

class ZvPluginClock
{
public:
    // Seconds on the program clock (ZvTimeNow) or the installed clock.
    static double now() noexcept;
    // Sleeps that long (at least 1 ms on the real clock), or hands the time to the installed one.
    static void sleep(double seconds) noexcept;
    // Sleeps that long (at least 1 ms) unless a call is posted to the calling thread first,
    // which it then runs with every other call waiting; on an installed clock a plain sleep.
    static void sleepUntilPosted(double seconds);

    // Both null: the real clock again.
    static void install(ZvPluginClockNow now, ZvPluginClockSleep sleep) noexcept;
};

} // namespace Zelvora
