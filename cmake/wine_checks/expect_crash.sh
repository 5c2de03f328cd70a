#!/usr/bin/env bash
# expect_crash.sh RUNNER PROGRAM [ARGS...]: passes only when PROGRAM started, said so, and then
# ended with a failing status: a runner that turns crashes into success would pass every crashing
# test.
set -u
out=$("$@" 2>&1)
code=$?
if [[ $out != *"crashing now"* ]]; then
  echo "the program did not start: exit $code, output: $out"
  exit 1
fi
if ((code == 0)); then
  echo "the program ended early with exit status 0: such tests would pass. Output: $out"
  exit 1
fi
echo "the program ended early with exit status $code"
