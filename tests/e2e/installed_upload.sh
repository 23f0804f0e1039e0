#!/usr/bin/env bash
# Uploads a capture silently with an installed Klipso2Flickr against the sandbox service, the way
# a desktop runs it, and checks what the user gets: the link on standard output and, where the
# tools are there, on the clipboard and in a desktop notification after the program has ended.
# Those come from the program's background helpers, which it starts from its own file: the
# clipboard keeper must be the installed program, wherever it was installed.
#
#   installed_upload.sh PROGRAM SANDBOX CAPTURE SCRATCH [NOTIFICATION_SERVER]
#
# PROGRAM: the installed Klipso2Flickr. SANDBOX: a flickr-sandbox. CAPTURE: an image to upload.
# SCRATCH: a folder to use (it is emptied). NOTIFICATION_SERVER: the tests' notification-server, to check the notification.
# With Xvfb and xclip the run gets a private X server and the link must be served from the
# clipboard; without them it runs on Qt's offscreen platform. PATH does not lead to the program.
set -euo pipefail

program=$1
sandbox=$2
image=$3
scratch=$4
notification_server=${5:-}

fail() {
  echo "installed_upload.sh: $*" >&2
  for log in "$scratch"/*.out "$scratch"/*.err; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

rm -rf "$scratch"
home="$scratch/home"
mkdir -p "$home" "$scratch/config/Vantorix/Klipso" "$scratch/data"
mkdir -m 0700 "$scratch/runtime"
program=$(realpath "$program")

started=()
# Processes of the run (the program's helpers), found by the home folder in their environment.
run_processes() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "HOME=$home" && echo "$pid"
  done
  return 0
}
clean_up() {
  local pid
  for pid in $(run_processes) "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap clean_up EXIT

# Reads the first line that starts with the prefix from a file a background process writes,
# waiting for it a bounded time.
wait_for_line() {
  local file=$1 prefix=$2 line
  for _ in $(seq 200); do
    line=$(grep -m1 "^$prefix" "$file" 2>/dev/null || true)
    [ -n "$line" ] && { echo "${line#"$prefix"}"; return 0; }
    sleep 0.1
  done
  return 1
}

api_key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
shared_secret=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
nsid="12037949754@N01"
"$sandbox" --api-key "$api_key" --shared-secret "$shared_secret" \
  --user "$nsid:klipso-tryout:Klipso Tryout" --token "$token" >"$scratch/sandbox.out" 2>&1 &
started+=($!)
address=$(wait_for_line "$scratch/sandbox.out" "listening ") || fail "the sandbox did not start"

# A blank in the name, as capture tools write them.
capture="$scratch/capture one.png"
cp "$image" "$capture"

printf '%s\r\n' '<?xml version="1.0" encoding="utf-8" ?>' '<userdefaults>' \
  "	<authtoken>$token</authtoken>" '	<title>Installed</title>' \
  '	<set>Screenshots</set>' '	<dialog show="0" />' '	<clipboard type="3" />' \
  '	<privacy type="1" friends="0" family="0" />' '</userdefaults>' \
  >"$scratch/config/Vantorix/Klipso/flickrsettings.xml"

variables=(HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 BROWSER=
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  XDG_RUNTIME_DIR="$scratch/runtime"
  KLIPSO2FLICKR_API_KEY="$api_key" KLIPSO2FLICKR_SHARED_SECRET="$shared_secret"
  KLIPSO2FLICKR_API_HOST="$address")

display=""
if command -v Xvfb >/dev/null && command -v xclip >/dev/null; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" \
    >"$scratch/xvfb.out" 2>&1 &
  started+=($!)
  for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
  done
  [ -s "$scratch/display" ] || fail "Xvfb did not start"
  display=":$(head -n1 "$scratch/display")"
  # Served for as long as the check needs it; the clean-up ends the keeper.
  variables+=(QT_QPA_PLATFORM=xcb DISPLAY="$display" KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS=600)
else
  echo "Xvfb or xclip is missing: the clipboard is not checked" >&2
  variables+=(QT_QPA_PLATFORM=offscreen KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS=0)
fi

calls=""
if [ -n "$notification_server" ] && command -v dbus-daemon >/dev/null; then
  # A bus of its own that starts no service of this machine.
  cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$scratch/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
  dbus-daemon --nofork --config-file="$scratch/bus.conf" >"$scratch/bus.out" 2>&1 &
  started+=($!)
  for _ in $(seq 100); do
    [ -S "$scratch/bus" ] && break
    sleep 0.1
  done
  [ -S "$scratch/bus" ] || fail "dbus-daemon did not start"
  calls="$scratch/notification-calls.txt"
  env DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus" QT_QPA_PLATFORM=offscreen \
    "$notification_server" "$calls" --capabilities body --dismiss >"$scratch/server.out" 2>&1 &
  started+=($!)
  wait_for_line "$scratch/server.out" "ready" >/dev/null || fail "the notification server did not start"
  variables+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus")
else
  echo "no notification server or dbus-daemon: the notification is not checked" >&2
fi

status=0
env -i "${variables[@]}" timeout 120 "$program" "$capture" >"$scratch/program.out" \
  2>"$scratch/program.err" || status=$?
[ "$status" = 0 ] || fail "the installed program ended with status $status"
link=$(cat "$scratch/program.out")
[[ "$link" =~ ^$address/photos/$nsid/[0-9]+$ ]] || fail "standard output is not the photo's page: $link"
[ "$(wc -l <"$scratch/program.out")" = 1 ] || fail "standard output holds more than the link"

if [ -n "$display" ]; then
  clipboard=$(DISPLAY="$display" timeout 20 xclip -o -selection clipboard) ||
    fail "nothing serves the clipboard after the program ended"
  [ "$clipboard" = "$link" ] || fail "the clipboard holds \"$clipboard\", not the link"
  keepers=0
  for pid in $(run_processes); do
    name=$(tr '\0' '\n' <"/proc/$pid/cmdline" | head -n1)
    executable=$(readlink "/proc/$pid/exe" || true)
    if [ "$name" = klipso2flickr-clipboard-keeper ]; then
      [ "$executable" = "$program" ] || fail "the clipboard keeper runs $executable, not $program"
      keepers=$((keepers + 1))
    fi
  done
  [ "$keepers" = 1 ] || fail "$keepers clipboard keepers run, not one"
fi

if [ -n "$calls" ]; then
  for _ in $(seq 200); do
    grep -q "^Notify" "$calls" 2>/dev/null && break
    sleep 0.1
  done
  grep "^Notify" "$calls" | grep -qF "Capture uploaded to Flickr" ||
    fail "no notification of the upload reached the server"
fi

echo "the installed program uploaded the capture: $link" >&2
