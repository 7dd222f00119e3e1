// TestThreadWatch: notes every thread a test program starts, whoever starts it (the test, the
// code it tests, a plug-in module it loads, Qt or another library the code drives), and fails
// the program when it started one but is not on the "threads" list that the ThreadSanitizer step
// runs. The test mains install it; a program on the list (or exempted from it with a reason) is
// told so by a source tests/CMakeLists.txt adds to it (torvex_watch_test_threads).
//
//     TestThreadWatch::install();              // after testing::InitGoogleTest
//     int result = RUN_ALL_TESTS();
//     result = TestThreadWatch::verdict(result);
//
// Threads that a library starts count too: the program's code runs beside them, and most of them
// call back into it (a QThread, the sound servers' process callbacks). Only the threads Qt's pool
// starts for Qt's own work (large images scaled and converted in pieces while the caller waits)
// do not: the program gives that pool no work, so none of its code runs there.
#pragma once

class TestThreadWatch
{
public:
    // Notes the running test's name for every thread started from now on. Call once, on the
    // main thread, after testing::InitGoogleTest.
    static void install();

    // `result` unchanged when the program is listed, exempted, or started no thread (besides a
    // guard's, see Uncounted); otherwise says which program started threads, in which test and
    // from where, and returns a failure. A run that only lists the tests always keeps `result`.
    static int verdict(int result);

    // Threads started on this thread while one lives are not counted: for the tests' own
    // watchdog, whose thread only waits and aborts, touching nothing under test.
    class Uncounted
    {
    public:
        Uncounted();
        ~Uncounted();
        Uncounted(const Uncounted&) = delete;
        Uncounted& operator=(const Uncounted&) = delete;
    };
};
