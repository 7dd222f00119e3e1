#!/usr/bin/env bash
# Builds everything and starts the program from the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/configure.sh" "$build"
if [ -x "$build/torvex" ]; then
  cd "$build" && exec ./torvex "$@"
fi
echo "Built everything in $build; the torvex program is not part of this build yet."
