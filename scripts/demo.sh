#!/usr/bin/env bash
# Sets up, builds, makes a one-minute demo mix and masters it from the command
# line toward the streaming profile, writing every default delivery into
# demo/masters. Extra arguments go to `tarvik-app --headless export`
# (for example --mp3 --verify, or --profile club).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarvik-app make_demo_mix
mkdir -p demo
build/tools/make_demo_mix "demo/demo mix.wav" --seconds 60 --rate 48000
build/tarvik-app/tarvik-app --headless export "demo/demo mix.wav" demo/masters "$@"
