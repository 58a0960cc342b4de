#!/usr/bin/env bash
# Loads the built LV2 in jalv against a dummy JACK server and processes a file through it:
# ecasound plays the input into the plug-in and records its output.
# Usage: scripts/check-lv2-in-jalv.sh [build-dir] [configuration]
# A relative build folder is taken from where the script is called (the repository's build/ when
# none is given). Without a configuration, the one the build folder holds (the newest, if it holds
# several; a build configured without a build type keeps its bundle straight in Tessary_artefacts).
set -euo pipefail
if [ -n "${1:-}" ]; then
    build_dir="$(cd "$1" && pwd)" || { echo "no build folder $1"; exit 1; }
fi
cd "$(dirname "$0")/.."
build_dir="${build_dir:-$(pwd)/build}"
config="${2:-}"
if [ -z "$config" ]; then
    newest=$(ls -dt "$build_dir"/Tessary_artefacts/*/LV2 "$build_dir"/Tessary_artefacts/LV2 2>/dev/null | head -n 1 || true)
    [ -n "$newest" ] || { echo "no LV2 build in $build_dir"; exit 1; }
    bundle_dir="$newest"
else
    bundle_dir="$build_dir/Tessary_artefacts/$config/LV2"
fi
[ -d "$bundle_dir/Tessary.lv2" ] || { echo "no LV2 bundle in $bundle_dir"; exit 1; }
uri="https://norvane.com/plugins/tessary"

work=$(mktemp -d)
pids=()
alive() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }
cleanup() {
    exec 3>&- || true
    # Newest first: jalv goes while its server still runs (once the server is gone, jalv can hang
    # and ignore the signal). Whatever has not ended after 5 s is killed.
    for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do
        kill "${pids[i]}" 2>/dev/null || true
        for _ in $(seq 50); do alive "${pids[i]}" || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="tessary-check-$$" LV2_PATH="$bundle_dir"
export HOME="$work/home" TESSARY_UPDATE_SERVICE_URL=""; mkdir -p "$HOME"

jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

# jalv quits at the end of its standard input: hold it open through a FIFO.
mkfifo "$work/jalv-input"
jalv -s -x -n tessary "$uri" <"$work/jalv-input" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/jalv-input"
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^tessary:' && break; sleep 0.1; done
if ! jack_lsp 2>/dev/null | grep -q '^tessary:'; then
    echo "jalv did not load the plug-in:"; cat "$work/jalv.log"; exit 1
fi

sox -n -r 48000 -c 2 -b 16 "$work/input.wav" synth 3 sine 440 vol 0.5
ecasound -q -G:jack,ecasound,notransport -f:f32,2,48000 \
    -a:play -i "$work/input.wav" -o jack,tessary \
    -a:record -i jack,tessary -o "$work/output.wav" -t:3 >"$work/ecasound.log" 2>&1 || {
    echo "ecasound failed:"; cat "$work/ecasound.log"; exit 1; }

rms=$(sox "$work/output.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
echo "LV2 in jalv: output RMS ${rms:-none}"
awk -v rms="${rms:-0}" 'BEGIN { exit !(rms > 0.01) }' || { echo "no audio came back through the plug-in"; exit 1; }
echo "LV2 in jalv: OK"
