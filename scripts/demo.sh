#!/usr/bin/env bash
# The main job: set up, build, and render the bundled demo input through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the demo renders with and the plug-ins it names; scripts/test.sh builds everything.
TESSARY_BUILD_TARGETS="tessary-render Tessary_VST3 Tessary_LV2 Tessary_Standalone" bash scripts/setup.sh build
mkdir -p out
./build/tools/tessary-render render --in demo/demo-input.wav --out out/demo-output.wav --tempo 120 --seed 1 "$@"

artefacts="build/Tessary_artefacts/RelWithDebInfo"
echo
echo "Rendered:   $(pwd)/out/demo-output.wav"
echo "VST3:       $(pwd)/$artefacts/VST3/Tessary.vst3"
echo "LV2:        $(pwd)/$artefacts/LV2/Tessary.lv2"
echo "Standalone: $(pwd)/$artefacts/Standalone/Tessary"
