#!/usr/bin/env bash
# Set up, build, and run the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

# Another maker's LV2 plug-ins installed beside ours: the hosting test has to pick ours by its URI.
TESSARY_TEST_PACKAGES="mda-lv2" bash scripts/setup.sh build
ctest --test-dir build --output-on-failure
bash scripts/check-lv2-in-jalv.sh build
bash scripts/check-editor-in-window.sh build
bash scripts/check-settings-window.sh build
