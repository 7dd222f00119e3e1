// The main of every test program: a private home per process, then GoogleTest.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestHome::setUp();
    int result = RUN_ALL_TESTS();
    TestHome::tearDown();
    return result;
}
