#!/usr/bin/env bash
# Builds the program's Debian package with CPack and checks it.
#
#   scripts/package.sh [build folder] [cmake options...]     (default folder: build-package)
#
# The program is built in a folder of its own with Debian's compiler and linker flags
# (dpkg-buildflags, with every hardening feature) and without the tests; warnings are shown but
# do not stop a package (the test build is the one that fails on them). The package lands in
# <build folder>/package/; its library dependencies are computed by dpkg-shlibdeps. Then:
# lintian must find no error and no warning (its notes, "I:", are shown; those left are the
# LICENSE kept beside the copyright file for installs from source, the help page without a
# doc-base entry, the manual page's lowercase name that `man klipso2flickr` finds, and the
# compiler's .comment section that CMake's strip keeps), the package's files are listed, and the
# package is unpacked into an empty folder and its program uploads a capture to the sandbox
# service from there.
# KLIPSO_SKIP_INSTALL_DEPS=1 skips the package check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir="${1:-build-package}"
shift || true

[ -n "${KLIPSO_SKIP_INSTALL_DEPS:-}" ] || scripts/install-deps.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  KLIPSO_BUILD_TARGETS="Klipso2Flickr flickr-sandbox" \
  scripts/build.sh "$build_dir" -DKLIPSO_BUILD_TESTS=OFF -DKLIPSO_WARNINGS_AS_ERRORS=OFF "$@"

rm -rf "$build_dir/package"
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/package"
package=$(ls "$build_dir"/package/klipso2flickr_*.deb)

lintian --fail-on error,warning --info "$package"

dpkg-deb --info "$package"
dpkg-deb --contents "$package"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked/root"
"$unpacked/root/usr/bin/Klipso2Flickr" --version
bash tests/e2e/installed_upload.sh "$unpacked/root/usr/bin/Klipso2Flickr" \
  "$build_dir/tools/flickr-sandbox/flickr-sandbox" "$root/docs/sample-capture.png" \
  "$unpacked/run"

echo "The package: $package"
