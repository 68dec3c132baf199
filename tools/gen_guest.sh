#!/bin/sh
# Assembles the guest utilities in guest/ with pasmo and writes each as a
# TRS-80 load module beside its source: <name>.cmd for a program, <name>.dct
# for the hard-disk driver that LS-DOS's SYSTEM command installs.
# Usage: tools/gen_guest.sh [output-folder]   (default: guest)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/guest"
out="${1:-$src}"
command -v pasmo >/dev/null 2>&1 || { echo "$0: pasmo is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for asm in "$src"/*.asm; do
  name=$(basename "$asm" .asm)
  case "$name" in
    phard) ext=dct ;;
    *) ext=cmd ;;
  esac
  (cd "$src" && pasmo --bin "$name.asm" "$tmp/$name.bin" "$tmp/$name.sym") >"$tmp/log" 2>&1 || {
    cat "$tmp/log" >&2
    exit 1
  }
  python3 "$root/tools/guest_cmd.py" "$name" "$tmp/$name.bin" "$tmp/$name.sym" "$out/$name.$ext"
done
