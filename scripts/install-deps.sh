#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libssl-dev libpugixml-dev libsodium-dev libcpp-httplib-dev zlib1g-dev
  # The capture preview reads PNGs row by row.
  libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core xvfb xauth xdotool x11-xserver-utils xclip curl desktop-file-utils
  # The clipboard: X11 selection owners (xcb), and on Wayland wl-copy; Qt's Wayland platform and
  # headless compositors (sway with wtype; mutter on its own session bus) for the end-to-end runs.
  libxcb1-dev wl-clipboard qt6-wayland sway wtype mutter dbus-daemon
  # KWin for those runs too, and what builds the helper that types on it through fake input.
  kwin-wayland libwayland-dev plasma-wayland-protocols
  # The sanitizer and fuzzing runs of the tests: clang with its runtimes, llvm-symbolizer.
  clang libclang-rt-14-dev llvm
  # gio: the tests start the installed desktop entry as file managers do.
  libglib2.0-bin
  # The installed layout and the Debian package: AppStream's validator, the manual page's
  # renderer, dpkg-shlibdeps (dpkg-dev) and file for CPack's dependencies, and lintian.
  appstream man-db dpkg-dev file lintian
  # dbus-launch, as most desktops have it: the tests see that no run starts a session bus.
  dbus-x11
  # The desktop keyring, where the token's key lives: libsecret to build, and GNOME Keyring, which
  # the tests start on a session bus of their own.
  libsecret-1-dev gnome-keyring
  # A Wayland capture tool: the end-to-end runs pipe its capture into the program.
  grim
  # Xfce's clipboard manager, which never answers the request to save the clipboard: the
  # end-to-end runs see that no run waits for it or loses its link.
  xfce4-clipman
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
