#!/usr/bin/env bash
# Opens the Standalone in a real X window (Xvfb, no window manager) and drives it as a user would:
# clicks Reverse and presses a real Return, which must open no "Audio/MIDI Settings" window (the
# keyboard focus stays in the editor, away from the Standalone's own "Settings..." button); opens
# the settings by the gear, closes them with a real Escape and presses Return (no such window
# either); opens them again, presses a real Tab and then Escape, which must still close them; opens
# them, turns to page 2 and switches the tooltips off (config.user must then hold "0"), closes the
# panel with a real Escape key; opens the preset browser through the Presets entry, chooses the
# stock preset "Murky" and loads it (the state the Standalone saves when closed must then hold a
# low-pass of 895 Hz); opens the browser again and closes it with Escape; opens it once more,
# clicks "Create new preset", types a name into the name field and closes the browser with a real
# Escape while the field has the focus (no preset may be saved), and once more with a real Tab
# before that Escape; then clicks the "Macro-looper mode" toggle and presses a real Return, which
# must leave the mode as the click set it (the saved state must hold macroMode 1).
# Whether a panel is open is read from the screen: it covers the right half of the editor.
# Usage: scripts/check-settings-window.sh [build-dir] [out-dir]
# out-dir (default build-dir/settings-check) keeps the screenshots.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
out_dir="${2:-$build_dir/settings-check}"
mkdir -p "$out_dir"
out_dir="$(cd "$out_dir" && pwd)"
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

rm -rf "$out_dir/home"
export HOME="$out_dir/home" XDG_CONFIG_HOME="$out_dir/home/.config" TESSARY_UPDATE_SERVICE_URL=""
mkdir -p "$HOME"
config="$XDG_CONFIG_HOME/Application Support/Norvane/Tessary/config.user"
settings="$XDG_CONFIG_HOME/Tessary.settings"

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
window=""
for _ in $(seq 600); do   # a busy machine may take long to start it
    window=$(xdotool search --onlyvisible --name '^Tessary$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the Standalone showed no window:"; cat "$work/app.log"; exit 1; }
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

# A real key press, as the X server delivers it to the window under the pointer.
press_key() {
    xdotool mousemove "$((ex + 100))" "$((ey + 540))"   # the title: no control, no tooltip
    sleep 0.3
    xdotool key "$1"
    sleep 0.5
}
press_escape() { press_key Escape; }

# How far the right part of the editor (the hold, dry and wet knobs; the looper display lies outside
# it) differs from the first screenshot, as a mean grey level 0..1: an open panel covers it.
shot() {
    import -window "$window" "$out_dir/$1.png"
}
change() {
    shot "$1"
    convert "$out_dir/closed.png" "$out_dir/$1.png" -compose difference -composite \
        -crop "180x440+$((border + 570))+$((HEIGHT - 580 - border + 60))" -colorspace Gray -format '%[fx:mean]' info:
}
# How far the name field (416, 72, 320, 32) differs between two screenshots, as a mean grey level.
field_change() {
    convert "$out_dir/$1.png" "$out_dir/$2.png" -compose difference -composite \
        -crop "320x32+$((border + 416))+$((HEIGHT - 580 - border + 72))" -colorspace Gray -format '%[fx:mean]' info:
}
covered() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.05 else 1)" "$1"; }
uncovered() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 0.01 else 1)" "$1"; }
# Screenshots, half a second apart, until the right part is covered (or uncovered): at most 120,
# which take a minute or more on a busy machine. Prints the last change level.
wait_until() {
    local level=""
    for _ in $(seq 120); do
        level=$(change "$2")
        "$1" "$level" && break
        sleep 0.5
    done
    echo "$level"
}

# The Standalone's device dialog, which its "Settings..." button opens when Return reaches it.
device_dialog() { xdotool search --onlyvisible --name 'Audio/MIDI Settings' 2>/dev/null | head -n1 || true; }
# A real Return after the step $1 must open no device dialog. It would show within a moment; one
# that shows later is still caught by the next such check and the last one before closing.
return_opens_no_dialog() {
    local dialog=""
    press_key Return
    for _ in $(seq 30); do
        dialog=$(device_dialog)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    if [ -n "$dialog" ]; then
        fail "a real Return after $1 opened the Audio/MIDI Settings window"
        xdotool key Escape   # the dialog took the focus; Escape closes it, so the later steps can run
        for _ in $(seq 100); do [ -z "$(device_dialog)" ] && break; sleep 0.1; done
    fi
}
# A panel that a step failed to close is closed by a press on its left half, so the later steps
# start from the bare editor.
close_if_covered() {
    if ! uncovered "$(change "$1")"; then
        click 100 300
        wait_until uncovered "$1" >/dev/null
    fi
}

failed=0
fail() { echo "$1"; failed=1; }

xdotool mousemove "$((ex + 100))" "$((ey + 540))"
sleep 0.5
shot closed

# A click on Reverse, which takes no focus, leaves the focus in the editor: Return reaches no button.
click 384 464     # Reverse: on
return_opens_no_dialog "a click on Reverse"
click 384 464     # Reverse: off again
return_opens_no_dialog "a second click on Reverse"

click 750 18      # the gear
level=$(wait_until covered settings)
covered "$level" || fail "the gear should open the settings panel (change $level)"
press_escape      # the panel took the keyboard focus when it opened
level=$(wait_until uncovered settings-escaped)
uncovered "$level" || fail "Escape should close the settings panel (change $level)"
close_if_covered settings-escaped
# The closed panel handed the focus on: to the editor, not the Standalone's "Settings..." button.
return_opens_no_dialog "the gear and Escape"

# Tab keeps the focus in the open panel, so Escape still closes it.
click 750 18      # the gear
level=$(wait_until covered settings-tab)
covered "$level" || fail "the gear should open the settings panel (change $level)"
press_key Tab
press_escape
level=$(wait_until uncovered settings-tab-escaped)
uncovered "$level" || fail "Tab then Escape should close the settings panel (change $level)"
close_if_covered settings-tab-escaped
return_opens_no_dialog "the gear, Tab and Escape"

click 750 18      # the gear
click 656 544     # next page
click 656 544     # next page: page 2
click 656 296     # the tooltips toggle
shot page2
tooltips=""
for _ in $(seq 50); do   # the window may take a moment on a busy machine
    tooltips=$(grep -io '<tooltips attr="[^"]*"' "$config" 2>/dev/null | head -n1 | sed 's/.*attr="\(.*\)"/\1/' || true)
    [ "$tooltips" = "0" ] && break
    sleep 0.1
done
[ "$tooltips" = "0" ] || fail "config.user should hold tooltips \"0\", but holds '${tooltips}'"
click 496 544     # previous page
click 496 544     # previous page: page 0
click 576 96      # Presets
level=$(wait_until covered presets)
covered "$level" || fail "the Presets entry should open the preset browser (change $level)"
# The browser opens on the stock tab (no user presets); Murky is the sixth row of 40 units.
click 566 340
click 576 500     # Load preset: the browser closes
level=$(wait_until uncovered presets-loaded)
uncovered "$level" || fail "loading a preset should close the browser (change $level)"

click 750 18      # the gear
click 576 96      # Presets
level=$(wait_until covered presets-again)
covered "$level" || fail "the Presets entry should open the preset browser again (change $level)"
press_escape
level=$(wait_until uncovered presets-escaped)
uncovered "$level" || fail "Escape should close the preset browser (change $level)"

# Escape while a name is being typed: the field has the focus, and the browser still closes.
presets_dir="$XDG_CONFIG_HOME/Application Support/Norvane/Tessary/Presets"
click 750 18      # the gear
click 576 96      # Presets
click 628 44      # Create new preset
click 576 88      # the name field: it takes the focus
shot name-empty
xdotool type --delay 60 "Typed Name"
sleep 0.5
shot name-typed
typed=$(field_change name-empty name-typed)
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.01 else 1)" "$typed" \
    || fail "the typed name should show in the name field (change $typed)"
press_escape
level=$(wait_until uncovered name-escaped)
uncovered "$level" || fail "Escape while typing a name should close the preset browser (change $level)"
close_if_covered name-escaped
saved=$(find "$presets_dir" -type f 2>/dev/null | wc -l)
[ "$saved" -eq 0 ] || fail "Escape should save no preset, but $saved files are in the preset folder"

# Tab from the name field keeps the focus in the browser, so Escape still closes it.
click 750 18      # the gear
click 576 96      # Presets
wait_until covered name-tab-open >/dev/null
click 628 44      # Create new preset
click 576 88      # the name field: it takes the focus
xdotool type --delay 60 "Tabbed"
sleep 0.5
press_key Tab
press_escape
level=$(wait_until uncovered name-tab-escaped)
uncovered "$level" || fail "Tab then Escape in the name field should close the preset browser (change $level)"
close_if_covered name-tab-escaped
saved=$(find "$presets_dir" -type f 2>/dev/null | wc -l)
[ "$saved" -eq 0 ] || fail "Tab and Escape should save no preset, but $saved files are in the preset folder"
return_opens_no_dialog "Tab and Escape in the name field"

# Return after a click on a toggle: the toggle does not hold the focus, so Return flips nothing.
# On a busy machine the repaints after a click, a pointer move or a key come late and one by one
# (the hover look may outlast the pointer by seconds), so the toggle is judged by whether it shows
# the click, against its look before: a flip changes it far more than its hover look does.
# How far the macro-looper toggle (584, 232, 152, 32) differs between two screenshots, as a mean
# grey level.
toggle_change() {
    convert "$out_dir/$1.png" "$out_dir/$2.png" -compose difference -composite \
        -crop "152x32+$((border + 584))+$((HEIGHT - 580 - border + 232))" -colorspace Gray -format '%[fx:mean]' info:
}
flipped() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.3 else 1)" "$1"; }
# Screenshots $1, half a second apart, until the toggle has looked the same in three in a row (at
# most 120).
settled_toggle_shot() {
    local same=0
    shot "$1"
    for _ in $(seq 120); do
        sleep 0.5
        cp "$out_dir/$1.png" "$out_dir/$1-previous.png"
        shot "$1"
        if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) == 0 else 1)" "$(toggle_change "$1-previous" "$1")"; then
            same=$((same + 1))
            [ "$same" -ge 2 ] && break
        else
            same=0
        fi
    done
    rm -f "$out_dir/$1-previous.png"
}
click 750 18      # the gear
wait_until covered macro-panel >/dev/null
settled_toggle_shot macro-before
click 660 248     # "Macro-looper mode": Disabled -> Enabled
xdotool mousemove "$((ex + 100))" "$((ey + 540))"   # off the toggle
macro_click=""
for _ in $(seq 120); do   # as wait_until
    shot macro-clicked
    macro_click=$(toggle_change macro-before macro-clicked)
    flipped "$macro_click" && break
    sleep 0.5
done
flipped "$macro_click" || fail "a click on the macro-looper toggle should flip it (change $macro_click)"
press_key Return
settled_toggle_shot macro-return
macro_kept=$(toggle_change macro-before macro-return)
flipped "$macro_kept" \
    || fail "Return should leave the clicked toggle as it is (change from before the click $macro_kept)"
press_escape
[ -z "$(device_dialog)" ] || fail "an Audio/MIDI Settings window is open at the end"

# The close button is the rightmost of the Standalone's own title bar; closing saves the state.
xdotool mousemove "$((X + WIDTH - 1 - 15))" "$((Y + 13))"
sleep 0.2
xdotool click 1
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
    fail "the Standalone did not quit through its close button"
fi
lowpass=$(python3 "$root/scripts/saved-parameter.py" "$settings" lowpassFrequency 2>&1 || true)
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - 895) < 1 else 1)" "$lowpass" 2>/dev/null \
    || fail "the low-pass should be 895 Hz after loading Murky, but is '${lowpass}'"
macro=$(python3 "$root/scripts/saved-parameter.py" "$settings" macroMode 2>&1 || true)
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) == 1 else 1)" "$macro" 2>/dev/null \
    || fail "macro mode should stay on after the click and a Return, but is '${macro}'"

if [ "$failed" -ne 0 ]; then
    echo "settings in a window: 0 passed, 1 failed (screenshots in $out_dir)"
    exit 1
fi
echo "settings in a window: 1 passed, 0 failed (tooltips \"0\" stored, Murky loaded with low-pass $lowpass Hz," \
     "a real Escape closed the settings panel and the preset browser, also while a name was typed in the name field" \
     "and after a real Tab; a real Return after a click on Reverse and after a closed panel opened no device dialog," \
     "and after a click on the macro-looper toggle left macro mode $macro)"
