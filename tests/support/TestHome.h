// A private home for one test process: HOME, the XDG folders and TMPDIR point into a fresh
// temporary folder, so no test reads or writes anything of the user's. Made before the first
// test runs and removed when the process ends.
#pragma once

#include <string>

namespace TestHome {

// Sets up the folders and the environment; called once by the test main.
void setUp();
// Removes the folder tree.
void tearDown();
// The root of the private home (the value of HOME).
const std::string& path();

} // namespace TestHome
