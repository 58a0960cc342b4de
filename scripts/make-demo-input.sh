#!/usr/bin/env bash
# Regenerates demo/demo-input.wav: plucked notes and a short square tone between silences,
# so the level trigger fires several times.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make() { sox -n -r 44100 -c 1 -b 16 "$tmp/$1" synth "${@:2}"; }
make p1.wav 0.6 pluck A3 fade 0 0.6 0.5 vol 0.7
make p2.wav 0.5 pluck E4 fade 0 0.5 0.4 vol 0.6
make p3.wav 0.8 pluck C4 fade 0 0.8 0.6 vol 0.6
make p4.wav 0.4 square D5 fade 0.01 0.4 0.3 vol 0.25
sox -n -r 44100 -c 1 -b 16 "$tmp/s1.wav" trim 0 1.2
sox -n -r 44100 -c 1 -b 16 "$tmp/s2.wav" trim 0 2.0
cd "$tmp"
sox s1.wav p1.wav s1.wav p2.wav s2.wav p3.wav s1.wav p4.wav s2.wav p1.wav p2.wav s2.wav s2.wav "$OLDPWD/demo/demo-input.wav"
