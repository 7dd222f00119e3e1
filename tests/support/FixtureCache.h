// Fixtures that take a shell tool seconds to make (encoded audio, generated folder trees) are
// made once per CTest run instead of once per test process: CTest names a shared folder in
// $TORVEX_TEST_FIXTURE_CACHE and empties it when a run starts. The first process to need a
// fixture makes it there under a name derived from its recipe; the others copy it. A test
// program run on its own, without that variable, makes its fixtures itself.
#pragma once

#include <functional>
#include <string>

namespace FixtureCache {

// Makes `path` (a file, or a folder tree whose links are copied as links): `make` writes the
// fixture to the path it is given, which keeps the name's extension. `recipe` names everything
// that decides the content (the tool's command line without the output path, a version of the
// generator); equal recipes within one run share one fixture. False when `make` failed or the
// copy could not be made; `path` is then left absent.
bool made(const std::string& recipe, const std::string& path, const std::function<bool(const std::string&)>& make);

} // namespace FixtureCache
