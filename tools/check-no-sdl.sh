#!/bin/sh
# The machine library stands without the host layer: no SDL symbol in it
# (defined or wanted), and no SDL header included by a file outside src/host
# (nor by the machine's tests, benchmarks and fuzzers).
# Usage: tools/check-no-sdl.sh LIBRARY SOURCE_DIR
set -eu
lib=${1:?library} src=${2:?source folder}
status=0
symbols=$(nm -A "$lib" | grep 'SDL_' || true)
if [ -n "$symbols" ]; then
  echo "SDL symbols in $lib:"
  echo "$symbols" | head -20
  status=1
fi
includes=$(cd "$src" && grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](SDL/)?SDL' \
  src tests bench fuzz | grep -vE '^(src|tests|bench)/host/' || true)
if [ -n "$includes" ]; then
  echo "SDL headers included outside the host layer:"
  echo "$includes"
  status=1
fi
[ $status -eq 0 ] && echo "no SDL in $(basename "$lib") and no SDL header outside the host layer"
exit $status
