#!/usr/bin/env bash
# Builds the torvex program (installing the Debian packages it needs when missing) and starts it
# from the build folder, beside its "input" folder of plug-ins. Arguments go to the program
# ("/console" logs to standard output and to Torvex.log in the music folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_TARGETS=${BUILD_TARGETS:-torvex_program_modules} "$top/scripts/configure.sh" "$build"
cd "$build"
exec ./torvex "$@"
