#!/usr/bin/env bash
# Builds everything, then starts the torvex program from the build folder when the build has one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/configure.sh" "$build"
if [ -x "$build/torvex" ]; then
  cd "$build" && exec ./torvex "$@"
fi
echo "Built everything in $build. There is no torvex program to start: this build makes the libraries," \
  "their tests and benchmarks, without a user interface."
