// The main of every test program: a private home per process, then GoogleTest.
#include "tests/support/TestHome.h"
#include "tests/support/TestThreadWatch.h"

#include <fftw3.h>
#include <gtest/gtest.h>

// The tests' ThreadSanitizer suppressions (tsan-qt.supp).
#include "tests/support/TsanSuppressions.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestThreadWatch::install();
    // As the program does at start: tests plan transforms from several threads.
    fftwf_make_planner_thread_safe();
    TestHome::setUp();
    int result = RUN_ALL_TESTS();
    TestHome::tearDown();
    return TestThreadWatch::verdict(result);
}
