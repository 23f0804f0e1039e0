#!/usr/bin/env bash
# Runs Klipso2Flickr against the local sandbox service, a Flickr-compatible service on
# 127.0.0.1, so the whole program can be tried without a Flickr account.
#
#   scripts/try.sh [capture.png]        (default: docs/sample-capture.png)
#
# The sandbox speaks both authorization schemes; the program uses the older frob-and-token one
# with it unless KLIPSO2FLICKR_AUTH_SCHEME=oauth is set, as it is against the real Flickr.
#
# The try run keeps its own settings, token key and sandbox data under build/try/, apart from
# the user's real settings, so authorizing once there lasts across tries.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
capture="${1:-$root/docs/sample-capture.png}"

scripts/install-deps.sh
scripts/build.sh build

try_dir="$root/build/try"
mkdir -p "$try_dir/config" "$try_dir/data" "$try_dir/sandbox"
credentials="$try_dir/credentials"
if [ ! -f "$credentials" ]; then
  # Fresh application credentials for this sandbox, kept with its data.
  printf '%s %s\n' "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')" \
    "$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')" >"$credentials"
fi
read -r api_key shared_secret <"$credentials"

sandbox_out="$try_dir/sandbox.out"
build/tools/flickr-sandbox/flickr-sandbox --api-key "$api_key" --shared-secret "$shared_secret" \
  --data "$try_dir/sandbox" --user "12037949754@N01:klipso-tryout:Klipso Tryout" \
  >"$sandbox_out" 2>&1 &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null; wait "$sandbox_pid" 2>/dev/null || true' EXIT

address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening //p' "$sandbox_out" | head -n 1)
  [ -n "$address" ] && break
  kill -0 "$sandbox_pid" 2>/dev/null || { cat "$sandbox_out" >&2; exit 1; }
  sleep 0.1
done
[ -n "$address" ] || { echo "The sandbox service did not start." >&2; exit 1; }
upload_address=$(sed -n 's/^upload //p' "$sandbox_out" | head -n 1)
echo "Sandbox service at $address (its pages open in your browser when you authorize)."

run=(build/src/app/Klipso2Flickr "$capture")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running on a virtual X server (xvfb-run); the windows are not visible." >&2
  run=(xvfb-run -a "${run[@]}")
fi

status=0
XDG_CONFIG_HOME="$try_dir/config" XDG_DATA_HOME="$try_dir/data" \
  KLIPSO2FLICKR_API_KEY="$api_key" KLIPSO2FLICKR_SHARED_SECRET="$shared_secret" \
  KLIPSO2FLICKR_API_HOST="$address" KLIPSO2FLICKR_WEB_ADDRESS="${address#http://}" \
  KLIPSO2FLICKR_AUTH_HOST="$address" KLIPSO2FLICKR_UPLOAD_HOST="${upload_address:-$address}" \
  "${run[@]}" || status=$?
echo "Klipso2Flickr ended with exit status $status."
exit "$status"
