#!/usr/bin/env bash
# Remakes the reference pictures in docs/screenshots: the three machines
# started without a ROM file (headless screenshots) and three character-set
# sheets (the program's own BMP writer). Needs imagemagick (convert).
# Usage: tools/screenshots.sh BUILD_DIR [OUT_DIR]
# With OUT_DIR the pictures go there instead, from the programs as they are
# built (the host tests compare them with the references).
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
if [ $# -ge 2 ]; then
  mkdir -p "$2"
  out=$(cd "$2" && pwd)
  cd "$(dirname "$0")/.."
else
  cd "$(dirname "$0")/.."
  out=docs/screenshots
  mkdir -p "$out"
  cmake --build "$build" --target pelion pelion_charset_sheet
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/pelion_charset_sheet" 1 1 0 1 "$tmp/a.bmp" "Set 1 (stock): Model I, 6-pixel cells"
"$build/pelion_charset_sheet" 3 4 0 1 "$tmp/b.bmp" "Set 4 (katakana): Model III, 0xC0-0xFF katakana"
"$build/pelion_charset_sheet" 4 8 1 1 "$tmp/c.bmp" "Set 8 (international): Model 4, alternate set on"
convert "$tmp/a.bmp" "$out/charset-model1-stock.png"
convert "$tmp/b.bmp" "$out/charset-model3-katakana.png"
convert "$tmp/c.bmp" "$out/charset-model4-alternate.png"

# The machines without a ROM file, as the window shows them (without the
# indicator strip): headless runs, two emulated seconds in.
for m in 1 3 4; do
  mkdir -p "$tmp/home$m"
  HOME="$tmp/home$m" "$build/pelion" -headless -m$m -nosound -run 2 -shot "$tmp/m$m.png" -exit \
    >/dev/null 2>&1
  convert "$tmp/m$m.png" "$out/model$m-no-rom.png"
done
