// The main of every test program: a private home per process, then GoogleTest.
#include "tests/support/TestHome.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the only accesses of its own the sanitizer sees are its
// calls into the C library (copies, allocation), while the semaphores with which its worker
// threads (the pool that converts and scales large window images in pieces) hand their work back
// are invisible, so each such copy looks like a race. Ignore what Qt's own code does through
// those calls; our code stays checked, also where Qt calls it.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n";
}
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // As the program does at start: tests plan transforms from several threads.
    fftwf_make_planner_thread_safe();
    TestHome::setUp();
    int result = RUN_ALL_TESTS();
    TestHome::tearDown();
    return result;
}
