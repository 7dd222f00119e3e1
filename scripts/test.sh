#!/usr/bin/env bash
# Builds everything and runs every test.
# BESIDE_TESTS names a program to run beside the tests once everything is built, at the lowest
# priority: most tests wait on timers, event loops and workers and leave cores idle (CI builds its
# sanitizer trees there). Its failure fails the run; a failed test ends it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/configure.sh" "$build" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
beside=""
if [ -n "${BESIDE_TESTS:-}" ]; then
  # A session of its own, so that a failed test can end it with everything it started.
  setsid nice -n 19 "$BESIDE_TESTS" &
  beside=$!
fi
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
if [ -n "$beside" ]; then
  if [ "$status" -ne 0 ]; then
    kill -TERM -- "-$beside" 2>/dev/null || true
    wait "$beside" 2>/dev/null || true
  else
    wait "$beside" || status=$?
  fi
fi
exit "$status"
