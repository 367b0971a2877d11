#!/usr/bin/env bash
# Installs the Debian packages that are missing: "run" for building and
# running Pellitra, "test" for the test suite as well.
set -euo pipefail

# xvfb: the X selection that a middle click pastes exists only on an X server.
# x11-utils: xwininfo sees the window appear on that server.
# rt-tests: cyclictest, for how late the kernel wakes a real-time thread.
# libglib2.0-bin: gdbus, the client the bus check drives the program with.
# dpkg-dev: CPack reads the package's dependencies off the binary with it.
# qt6-wayland: Qt's Wayland platform plugin, for a Wayland session with no X
# server; with it the window runs natively on Wayland, as it does on X.
run_packages=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev libpulse-dev
              libpipewire-0.3-dev qt6-wayland
              dpkg-dev)
test_packages=(libgtest-dev pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber
               dbus-daemon desktop-file-utils appstream lintian file clang clang-format libclang-rt-14-dev
               libbenchmark-dev sox xvfb xauth x11-utils rt-tests libglib2.0-bin)

wanted=("${run_packages[@]}")
if [ "${1:-run}" = test ]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
