#!/usr/bin/env bash
# Builds everything and runs every test.
# BESIDE_TESTS names a program to run beside the tests once everything is built, at nice 19: most
# tests wait on timers, event loops and workers and leave cores idle (CI builds its sanitizer
# trees there), and where the tests want the cores it yields them. Its failure fails the run; a
# failed test ends it. A cancelled run ends the build, the tests and that program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/process-groups.sh"
build=${BUILD_DIR:-$top/build}
# In the foreground: the package install may ask for a password at the terminal.
"$top/scripts/install-deps.sh"
run_group "$top/scripts/configure.sh" "$build" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
beside=""
if [ -n "${BESIDE_TESTS:-}" ]; then
  start_group nice -n 19 "$BESIDE_TESTS"
  beside=$group
fi
status=0
run_group ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
if [ -n "$beside" ]; then
  [ "$status" -ne 0 ] && end_group "$beside"
  beside_status=0
  wait_group "$beside" || beside_status=$?
  [ "$status" -ne 0 ] || status=$beside_status
fi
exit "$status"
