#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, then configures and builds Tessary.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
# TESSARY_BUILD_TARGETS, if set, names the targets to build (separated by spaces); otherwise all are.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source libcurl4-openssl-dev libjack-jackd2-dev
    libgtest-dev libbenchmark-dev
    xvfb xauth jalv jackd2 ecasound sox xdotool imagemagick
    libfontconfig-dev fonts-dejavu-core fonts-droid-fallback
)
# What only the test run needs on top (scripts/test.sh names it).
read -r -a extra_packages <<<"${TESSARY_TEST_PACKAGES:-}"
packages+=("${extra_packages[@]}")

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
read -r -a targets <<<"${TESSARY_BUILD_TARGETS:-}"
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build_dir" --target "${targets[@]}"
else
    cmake --build "$build_dir"
fi
