#!/bin/sh
# Runs every test of a build folder, then the format check: one run shows both, and fails when
# either failed. The skipped tests follow with their reasons, and ctest's own summary closes the
# output.
# Usage: tools/run-tests.sh BUILD JOBS FORMAT_CHECK_COMMAND
set -u
build=$1
jobs=$2
format_check=$3
mkdir -p "$build/Testing"
results=$(cd "$build" && pwd)/Testing
rm -f "$results/junit.xml" "$results/ctest-status"

{
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --output-junit "$results/junit.xml" 2>&1
    echo $? > "$results/ctest-status"
} | tee "$results/ctest-output.txt"
ctest_status=$(cat "$results/ctest-status")

[ -f "$results/junit.xml" ] && python3 "$(dirname "$0")/skipped_tests.py" "$results/junit.xml"

echo
format_status=0
sh -c "$format_check" || format_status=$?
if [ "$format_status" -eq 0 ]; then
    echo "Format check passed."
else
    echo "Format check FAILED: run 'make format' to format the sources."
fi

# ctest's summary once more, as the last lines of the run
echo
sed -n '/% tests passed, /,$p' "$results/ctest-output.txt"
[ "$ctest_status" -eq 0 ] && [ "$format_status" -eq 0 ]
