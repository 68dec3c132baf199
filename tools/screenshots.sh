#!/usr/bin/env bash
# Remakes the reference pictures in docs/screenshots: the three machines
# started without a ROM file (headless screenshots), three character-set
# sheets (the program's own BMP writer) and four menus in a real window.
# Needs imagemagick (convert), xvfb, x11-apps (xwd) and xdotool.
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

# The menus of a Model I in a real window on an X server of their own,
# opened by real key presses (xdotool) and dumped with xwd. The browser
# shows a folder of fixed name and content, so that the picture is the same
# on every machine.
cat > "$tmp/x.sh" <<'INNER'
#!/usr/bin/env bash
set -eu
build=$1 tmp=$2 out=$3
unset SDL_VIDEODRIVER  # the real window of the X server
files=/tmp/pelion-screenshots
rm -rf "$files"
mkdir -p "$files/archive" "$files/games"
for f in ldos531.dsk newdos80.dsk scripsit.dsk zork1.dsk; do : > "$files/$f"; done
mkdir -p "$tmp/homemenu"
(cd "$files" && HOME="$tmp/homemenu" SDL_AUDIODRIVER=dummy exec "$build/pelion" -m1 -nosound \
  >/dev/null 2>&1) &
pid=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
xdotool windowfocus --sync "$win"
sleep 1
shot() {
  sleep 1
  xwd -silent -id "$win" -out "$tmp/$1.xwd"
  convert "$tmp/$1.xwd" "$out/$1.png"
}
xdotool key F7
shot menu-main
xdotool key --delay 300 Return Return
shot menu-browser
xdotool key --delay 300 Escape Escape 4 Return
shot menu-settings
xdotool key --delay 300 Escape Escape alt+Insert
shot menu-keyboard
kill $pid
wait $pid 2>/dev/null || true
rm -rf "$files"
INNER
chmod +x "$tmp/x.sh"
case $out in /*) ;; *) out=$PWD/$out ;; esac
xvfb-run -a -s "-screen 0 1280x1024x24" "$tmp/x.sh" "$build" "$tmp" "$out"
