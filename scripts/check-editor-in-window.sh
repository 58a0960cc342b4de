#!/usr/bin/env bash
# Opens the Standalone in a real X window (Xvfb, no window manager), saves a screenshot of it,
# drags the editor's corner grip up and left by about a quarter and checks that the window snapped
# to the 0.75 scale and stored it; then drags the dry knob down and checks, through the state the
# Standalone saves when its close button is clicked, that the lower dry volume reached the plug-in.
# Usage: scripts/check-editor-in-window.sh [build-dir] [out-dir]
# build-dir (default: the source tree's build) may be relative to the current folder or absolute;
# out-dir (default build-dir/window-check) keeps the screenshots. Nothing is written anywhere else.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
shots="${2:-$build_dir/window-check}"
mkdir -p "$shots"
shots="$(cd "$shots" && pwd)"
app=$(find "$build_dir" -type f -path '*/Standalone/Tessary' -perm -u+x 2>/dev/null | head -n1)
[ -n "$app" ] || { echo "no Standalone below $build_dir (cmake --build $build_dir --target Tessary_Standalone)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TESSARY_UPDATE_SERVICE_URL=""
mkdir -p "$HOME"
config="$XDG_CONFIG_HOME/Application Support/Norvane/Tessary/config.user"

# Xvfb picks a free display number and writes it to the given descriptor.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1920x1400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

settings="$XDG_CONFIG_HOME/Tessary.settings"
app_pid=""
window=""
start_app() {
    "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    window=""
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name '^Tessary$' 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "the Standalone showed no window:"; cat "$work/app.log"; exit 1
    fi
    sleep 1
}

geometry() { xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)='; }

# The close button is the rightmost of the Standalone's own 26-pixel title bar; closing saves the
# plug-in's state into the Standalone's settings file and quits.
close_app() {
    eval "$(geometry)"
    xdotool mousemove "$((X + WIDTH - 1 - 15))" "$((Y + 13))"
    sleep 0.2
    xdotool click 1
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "the Standalone did not quit through its close button"; exit 1
    fi
}

saved_dry_volume() { python3 "$root/scripts/saved-parameter.py" "$settings" dryVolumePercent; }

# A first run closed at once gives the value before any drag.
start_app
close_app
dry_before=$(saved_dry_volume)
echo "dryVolumePercent before: $dry_before"

start_app
eval "$(geometry)"
before_w=$WIDTH before_h=$HEIGHT
import -window "$window" "$shots/before.png"
echo "window $window at $X,$Y, ${WIDTH}x${HEIGHT}; screenshot $shots/before.png"

# The grip is the editor's bottom-right 16 x 16 units; the window's border around the editor is a
# pixel or two, so a point 6 pixels in from the window's bottom-right corner lies inside the grip.
grip_x=$((X + WIDTH - 1 - 6))
grip_y=$((Y + HEIGHT - 1 - 6))
xdotool mousemove "$grip_x" "$grip_y"
sleep 0.3
xdotool mousedown 1
sleep 0.2
for step in 1 2 3 4; do
    xdotool mousemove "$((grip_x - 48 * step))" "$((grip_y - (145 * step + 2) / 4))"
    sleep 0.2
done
xdotool mouseup 1
sleep 1

eval "$(geometry)"
import -window "$window" "$shots/after.png"
echo "after the drag: ${WIDTH}x${HEIGHT}; screenshot $shots/after.png"

# The dry knob's centre (672, 256 panel units) at the 0.75 scale lies 72 to the left of and 243
# above the editor's bottom-right corner. Dragging down turns it down.
knob_x=$((X + WIDTH - 1 - 72))
knob_y=$((Y + HEIGHT - 1 - 243))
xdotool mousemove "$knob_x" "$knob_y"
sleep 0.3
xdotool mousedown 1
sleep 0.2
for step in 1 2 3 4 5; do
    xdotool mousemove "$knob_x" "$((knob_y + 8 * step))"
    sleep 0.15
done
xdotool mouseup 1
sleep 0.5
close_app
dry_after=$(saved_dry_volume)
echo "dryVolumePercent after dragging the dry knob down: $dry_after"

shrunk_w=$((before_w - WIDTH)) shrunk_h=$((before_h - HEIGHT))
stored=$(grep -o 'windowSize attr="[^"]*"' "$config" 2>/dev/null | head -n1 | sed 's/.*attr="\(.*\)"/\1/' || true)
failed=0
if [ "$shrunk_w" -ne 192 ] || [ "$shrunk_h" -ne 145 ]; then
    echo "the editor should have shrunk from 768x580 to 576x435 (by 192x145), but shrank by ${shrunk_w}x${shrunk_h}"
    failed=1
fi
if [ "$stored" != "0.75" ]; then
    echo "the stored window size should be 0.75, but is '${stored}'"
    failed=1
fi
if ! python3 -c "import sys; sys.exit(0 if float(sys.argv[2]) < float(sys.argv[1]) else 1)" "$dry_before" "$dry_after"; then
    echo "the dry volume should have gone down from $dry_before, but is $dry_after"
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    echo "editor in a window: 0 passed, 1 failed"
    exit 1
fi
echo "editor in a window: 1 passed, 0 failed (576x435 editor, \"0.75\" stored, dry volume $dry_before -> $dry_after)"
