#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the program with its real window: a
# Model 4 with no ROM file (the built-in ROM's message) under Xvfb for 10 s,
# then VmHWM and VmRSS from /proc and the processor time it used (user +
# system). Extra environment settings for the run go after the build folder.
# Usage: bench/host/window_memory.sh BUILD_DIR [NAME=VALUE ...]
# Needs xvfb.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/run.sh" <<'INNER'
#!/usr/bin/env bash
set -eu
build=$1 tmp=$2
shift 2
unset SDL_VIDEODRIVER  # the real window of the X server
mkdir -p "$tmp/home"
env "$@" HOME="$tmp/home" SDL_AUDIODRIVER=dummy "$build/pelion" -m4 -nosound >/dev/null 2>&1 &
pid=$!
sleep 10
status=/proc/$pid/status
if [ ! -r "$status" ]; then
  echo "pelion ended before 10 s" >&2
  exit 1
fi
hwm=$(awk '/^VmHWM/ {print $2}' "$status")
rss=$(awk '/^VmRSS/ {print $2}' "$status")
# Fields 14 and 15 of /proc/PID/stat: user and system time in clock ticks.
ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
hz=$(getconf CLK_TCK)
kill $pid
wait $pid 2>/dev/null || true
awk -v h="$hwm" -v r="$rss" -v t="$ticks" -v hz="$hz" 'BEGIN {
  printf "VmHWM %.1f MB, VmRSS %.1f MB, processor time %.2f s in 10 s\n", h / 1024, r / 1024, t / hz
}'
INNER
chmod +x "$tmp/run.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$tmp/run.sh" "$build" "$tmp" "$@"
