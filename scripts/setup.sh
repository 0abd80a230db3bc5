#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libmpg123-dev libmp3lame-dev libsoxr-dev libxxhash-dev
  nlohmann-json3-dev libicu-dev
  # the window shell: GTK 3 + WebKitGTK 4.1 (pulls GTK, libsoup, JavaScriptCore)
  # and Brotli for the pages compiled into the program
  libwebkit2gtk-4.1-dev libbrotli-dev
  # the shell's test hooks drive real input through the X server's XTest
  libxtst-dev
  # the page scripts' own tests (node --test, no npm package)
  nodejs
  # headless windows for the shell's tests: Xvfb (xauth is only recommended,
  # yet xvfb-run needs it), software GL and GStreamer's GL elements
  xvfb xauth libgl1-mesa-dri gstreamer1.0-gl
  # independent referees the tests and benchmarks call (xclip: another X
  # client reading the clipboard)
  libebur128-dev ffmpeg sox flac lame xclip
  python3-mutagen libimage-exiftool-perl mediainfo
  # the validators of the installed desktop entry and AppStream metainfo
  desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
