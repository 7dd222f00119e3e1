// BenchHome: a private home for a benchmark program while it lives: HOME, the XDG folders and
// TMPDIR point into a fresh temporary folder, removed again at the end, so no run reads or
// writes the user's settings, maps or library. A program with the stock main holds one at
// namespace scope; one with its own main holds one for the length of main.
#pragma once

#include "tests/support/TestHome.h"

#include <string>

class BenchHome
{
public:
    BenchHome() { TestHome::setUp(); }
    ~BenchHome() { TestHome::tearDown(); }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    // The root of the home (the value of HOME).
    static const std::string& path() { return TestHome::path(); }
};
