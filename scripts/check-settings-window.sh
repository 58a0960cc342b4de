#!/usr/bin/env bash
# Opens the editor in a real X window (Xvfb, no window manager) through the GUI harness, opens the
# settings by the gear, turns to page 2 and switches the tooltips off (config.user must then hold
# "0"); then back on page 0 opens the preset browser, chooses the stock preset "Murky" and loads it
# (the harness's parameter file must then hold a low-pass of 895 Hz).
# Usage: scripts/check-settings-window.sh [build-dir] [out-dir]
# out-dir (default build-dir/settings-check) keeps settings.png, presets.png and parameters.xml.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
out_dir="${2:-$build_dir/settings-check}"
mkdir -p "$out_dir"
out_dir="$(cd "$out_dir" && pwd)"
render=$(find "$build_dir/tools" -type f -name tessary-render -perm -u+x | head -n1)
[ -n "$render" ] || { echo "no tessary-render below $build_dir/tools"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$out_dir/home"
export HOME="$out_dir/home" XDG_CONFIG_HOME="$out_dir/home/.config" TESSARY_UPDATE_SERVICE_URL=""
mkdir -p "$HOME"
config="$XDG_CONFIG_HOME/Application Support/Norvane/Tessary/config.user"
parameters="$out_dir/parameters.xml"
rm -f "$parameters"

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

"$render" show --scale 1 --parameters-out "$parameters" >"$work/show.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^Tessary$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the harness showed no window:"; cat "$work/show.log"; exit 1; }
sleep 1

# The 768 x 580 editor sits at the bottom of the window, below the title bar, with equal borders.
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
border=$(( (WIDTH - 768) / 2 ))
ex=$((X + border)) ey=$((Y + HEIGHT - 580 - border))
click() {
    xdotool mousemove "$((ex + $1))" "$((ey + $2))"
    sleep 0.3
    xdotool click 1
    sleep 0.5
}

click 750 18      # the gear
click 656 544     # next page
click 656 544     # next page: page 2
click 656 296     # the tooltips toggle
sleep 0.5
import -window "$window" "$out_dir/settings.png"
tooltips=$(grep -io '<tooltips attr="[^"]*"' "$config" 2>/dev/null | head -n1 | sed 's/.*attr="\(.*\)"/\1/' || true)

click 496 544     # previous page
click 496 544     # previous page: page 0
click 576 96      # Presets
# The browser opens on the stock tab (no user presets); Murky is the sixth row of 40 units.
click 566 340
click 576 500     # Load preset
sleep 0.5
import -window "$window" "$out_dir/presets.png"

lowpass=""
for _ in $(seq 50); do
    lowpass=$(grep -o 'id="lowpassFrequency" value="[^"]*"' "$parameters" 2>/dev/null | sed 's/.*value="\(.*\)"/\1/' || true)
    python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1] or 0) - 895) < 1 else 1)" "$lowpass" 2>/dev/null && break
    sleep 0.1
done

failed=0
if [ "$tooltips" != "0" ]; then
    echo "config.user should hold tooltips \"0\", but holds '${tooltips}'"
    failed=1
fi
if ! python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1] or 0) - 895) < 1 else 1)" "$lowpass" 2>/dev/null; then
    echo "the low-pass should be 895 Hz after loading Murky, but is '${lowpass}'"
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    echo "settings in a window: 0 passed, 1 failed"
    exit 1
fi
echo "settings in a window: 1 passed, 0 failed (tooltips \"0\" stored, Murky loaded with low-pass $lowpass Hz)"
