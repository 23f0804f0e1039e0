#!/usr/bin/env bash
# Runs Klipso2Flickr against the local sandbox service, a Flickr-compatible service on
# 127.0.0.1, so the whole program can be tried without a Flickr account.
#
#   scripts/try.sh [capture.png]        (default: docs/sample-capture.png)
#
# On a desktop (DISPLAY or WAYLAND_DISPLAY set) the program runs interactively: the options
# dialog opens, and the first time the program asks you to authorize it in your browser.
# Without a display it runs headless: the sandbox authorizes a try-out user by itself, the
# capture is uploaded silently, the link is printed and the script ends.
#
# The sandbox speaks both authorization schemes; the program uses the older frob-and-token one
# with it unless KLIPSO2FLICKR_AUTH_SCHEME=oauth is set, as it is against the real Flickr.
#
# Only the two programs it runs are built (into build/, or KLIPSO_BUILD_DIR; a folder that is
# configured already keeps its own options). KLIPSO_SKIP_INSTALL_DEPS=1 skips the package check.
# The try run keeps its own settings, token key and sandbox data under <build>/try/, apart from
# the user's real settings, so authorizing once there lasts across tries.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
capture="${1:-$root/docs/sample-capture.png}"
build_dir="${KLIPSO_BUILD_DIR:-$root/build}"

# Standard output carries only the program's own: the link.
{
  [ -n "${KLIPSO_SKIP_INSTALL_DEPS:-}" ] || scripts/install-deps.sh
  programs="Klipso2Flickr flickr-sandbox"
  if [ -f "$build_dir/CMakeCache.txt" ]; then
    cmake --build "$build_dir" -j "$(nproc)" --target $programs
  else
    KLIPSO_BUILD_TARGETS="$programs" scripts/build.sh "$build_dir"
  fi
} >&2

headless=0
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1

try_dir="$build_dir/try"
mkdir -p "$try_dir/config" "$try_dir/data" "$try_dir/sandbox"
credentials="$try_dir/credentials"
if [ ! -f "$credentials" ]; then
  # Fresh application credentials for this sandbox, kept with its data.
  printf '%s %s\n' "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')" \
    "$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')" >"$credentials"
fi
read -r api_key shared_secret <"$credentials"

sandbox_options=()
config_home="$try_dir/config"
data_home="$try_dir/data"
if [ "$headless" = 1 ]; then
  # No one to press a button: the sandbox issues the try-out user a token that the headless
  # run's own settings hold (and grants any authorization asked for), and the upload is silent.
  token="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
  sandbox_options=(--token "$token" --auto-authorize --log "$try_dir/headless/requests.log")
  config_home="$try_dir/headless/config"
  data_home="$try_dir/headless/data"
  rm -rf "$try_dir/headless"
  mkdir -p "$config_home/Vantorix/Klipso" "$data_home"
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$try_dir/headless/runtime"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
  fi
  printf '%s\r\n' '<?xml version="1.0" encoding="utf-8" ?>' '<userdefaults>' \
    "	<authtoken>$token</authtoken>" '	<title>Klipso try-out</title>' \
    '	<description>Uploaded by scripts/try.sh</description>' '	<tags>klipso</tags>' \
    '	<set>Screenshots</set>' '	<dialog show="0" />' '	<clipboard type="3" />' \
    '	<privacy type="1" friends="0" family="0" />' '</userdefaults>' \
    >"$config_home/Vantorix/Klipso/flickrsettings.xml"
fi

sandbox_out="$try_dir/sandbox.out"
# Emptied here, not by the redirection below: that happens in the background, and the loop
# further down could still read the last run's address.
: >"$sandbox_out"
"$build_dir/tools/flickr-sandbox/flickr-sandbox" --api-key "$api_key" \
  --shared-secret "$shared_secret" --data "$try_dir/sandbox" \
  --user "12037949754@N01:klipso-tryout:Klipso Tryout" "${sandbox_options[@]}" \
  >"$sandbox_out" 2>&1 &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null; wait "$sandbox_pid" 2>/dev/null || true' EXIT

# Read only whole lines, and both addresses together: a line still being written would give a
# wrong port.
address=""
upload_address=""
for _ in $(seq 100); do
  started=$(head -n "$(wc -l <"$sandbox_out")" "$sandbox_out")
  address=$(sed -n 's/^listening //p' <<<"$started" | head -n 1)
  upload_address=$(sed -n 's/^upload //p' <<<"$started" | head -n 1)
  [ -n "$address" ] && [ -n "$upload_address" ] && break
  kill -0 "$sandbox_pid" 2>/dev/null || { cat "$sandbox_out" >&2; exit 1; }
  sleep 0.1
done
[ -n "$address" ] && [ -n "$upload_address" ] ||
  { echo "The sandbox service did not start." >&2; exit 1; }

run=("$build_dir/src/app/Klipso2Flickr" "$capture")
if [ "$headless" = 1 ]; then
  echo "No display found: uploading $capture silently to the sandbox service at $address." >&2
  # A window nobody can see would wait for ever (a message box after a failure): bounded.
  run=(timeout 120 env QT_QPA_PLATFORM=offscreen KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS=0 "${run[@]}")
else
  echo "Sandbox service at $address (its pages open in your browser when you authorize)." >&2
fi

status=0
XDG_CONFIG_HOME="$config_home" XDG_DATA_HOME="$data_home" \
  KLIPSO2FLICKR_API_KEY="$api_key" KLIPSO2FLICKR_SHARED_SECRET="$shared_secret" \
  KLIPSO2FLICKR_API_HOST="$address" KLIPSO2FLICKR_WEB_ADDRESS="${address#http://}" \
  KLIPSO2FLICKR_AUTH_HOST="$address" KLIPSO2FLICKR_UPLOAD_HOST="$upload_address" \
  "${run[@]}" || status=$?
echo "Klipso2Flickr ended with exit status $status." >&2
if [ "$headless" = 1 ]; then
  if [ "$status" = 124 ]; then
    echo "It did not end within 120 seconds. The requests the sandbox got:" >&2
    cat "$try_dir/headless/requests.log" >&2 2>/dev/null || true
  fi
  [ "$status" = 0 ] && echo "The capture is on the sandbox; the line on standard output is" \
    "its page." >&2
  echo "To try the program interactively (the options dialog, authorizing in your browser)," \
    "run scripts/try.sh in a desktop session." >&2
fi
exit "$status"
