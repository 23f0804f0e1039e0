#!/usr/bin/env bash
# How many round trips a silent run of Klipso2Flickr waits for: the same run against two sandbox
# services, one answering every call at once and one answering every call 150 ms late; the
# difference between their median wall times, in steps of 150 ms, is the number of calls the run
# waited for one after another. Runs with a 1 MiB capture, with the photo going into a set that
# exists already and with no set; the slow and the fast runs alternate. The fast service's log
# gives the requests a run makes, which is more than its round trips when calls go side by side.
# Then the options dialog's first-paint ratio, from first_paint_benchmark on a private X server.
# Run by hand:
#   benchmarks/round_trips.sh [--runs N] [--first-paint-runs N]    (--first-paint-runs 0 skips it)
# BUILD_DIR selects the build folder (default build-bench, configured as an optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
runs=5
first_paint_runs=""
delay_ms=150
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --first-paint-runs) first_paint_runs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a number above 0" >&2; exit 2; }
[[ -z "$first_paint_runs" || "$first_paint_runs" =~ ^[0-9]+$ ]] ||
  { echo "--first-paint-runs needs a number" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to write the capture" >&2; exit 1; }
command -v curl >/dev/null || { echo "the curl command-line tool is needed" >&2; exit 1; }
if [ "$first_paint_runs" != 0 ]; then
  command -v xvfb-run >/dev/null ||
    { echo "xvfb-run is needed (or --first-paint-runs 0)" >&2; exit 1; }
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLIPSO_BUILD_TESTS=OFF >/dev/null
fi
targets=(Klipso2Flickr flickr-sandbox)
[ "$first_paint_runs" = 0 ] || targets+=(first_paint_benchmark)
ninja -C "$build_dir" -j2 "${targets[@]}" >/dev/null

work=$(mktemp -d)
sandbox_pids=()
cleanup() {
  local pid
  for pid in "${sandbox_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "round_trips.sh: $*" >&2
  exit 1
}

api_key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
shared_secret=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')

# A sandbox whose user holds the token the settings carry, so no run has to authorize.
# Arguments: name, then extra options. Its addresses land in $work/NAME.api and NAME.upload.
start_sandbox() {
  local name=$1 started address upload
  shift
  # Made here, not by the redirection below: that happens in the background, maybe only after
  # the loop below has read the file.
  : >"$work/$name.out"
  "$build_dir/tools/flickr-sandbox/flickr-sandbox" --api-key "$api_key" \
    --shared-secret "$shared_secret" --user "12037949754@N01:klipso-bench:Klipso Bench" \
    --token "$token" --log "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
  sandbox_pids+=($!)
  # Whole lines only: a line still being written would give a wrong port.
  for _ in $(seq 100); do
    started=$(head -n "$(wc -l <"$work/$name.out")" "$work/$name.out")
    address=$(sed -n 's/^listening //p' <<<"$started")
    upload=$(sed -n 's/^upload //p' <<<"$started")
    [ -n "$address" ] && [ -n "$upload" ] && break
    sleep 0.05
  done
  if [ -z "$address" ] || [ -z "$upload" ]; then
    cat "$work/$name.out" >&2
    fail "the $name sandbox did not start"
  fi
  echo "$address" >"$work/$name.api"
  echo "$upload" >"$work/$name.upload"
}
start_sandbox fast
start_sandbox slow --fault "*=delay:$delay_ms"

# A real PNG of noise, which no compression shrinks: 1 MiB however it is written.
capture="$work/capture.png"
python3 - "$capture" <<'EOF'
import os, struct, sys, zlib
width, height = 512, 682
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))
with open(sys.argv[1], "wb") as out:
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
              + chunk(b"IEND", b""))
EOF

# The saved defaults of a silent run: no dialog, the photo's page address for the clipboard, and
# the set named, or none. A folder of its own for each case on each service, so nothing one
# service answered is carried over to the other.
write_settings() {  # folder, set name
  mkdir -p "$work/$1/config/Vantorix/Klipso" "$work/$1/data" "$work/$1/home"
  mkdir -m 0700 "$work/$1/runtime"
  printf '%s\r\n' '<?xml version="1.0" encoding="utf-8" ?>' '<userdefaults>' \
    "	<authtoken>$token</authtoken>" '	<title>Round trips</title>' \
    '	<description>A silent run</description>' '	<tags>benchmark</tags>' \
    "	<set>$2</set>" '	<dialog show="0" />' '	<clipboard type="3" />' \
    '	<privacy type="1" friends="0" family="0" />' '	<screenshotsset hide="0" />' \
    '</userdefaults>' >"$work/$1/config/Vantorix/Klipso/flickrsettings.xml"
}
for service in slow fast; do
  write_settings "noset-$service" ""
  write_settings "intoset-$service" Screenshots
done

# One silent run; prints its wall time in milliseconds and the requests the service logged for
# it. Offscreen, with no time to hold the clipboard, the program ends as soon as its work is done;
# a failed run's message box waits for a click nobody gives, hence the bound.
run_program() {  # case, sandbox name -> "milliseconds requests"
  local dir="$work/$1-$2" address upload logged_before status=0 start end
  address=$(cat "$work/$2.api")
  upload=$(cat "$work/$2.upload")
  logged_before=$(wc -l <"$work/$2.log" 2>/dev/null || echo 0)
  start=$EPOCHREALTIME
  env -i PATH=/usr/bin:/bin HOME="$dir/home" LANG=C.UTF-8 BROWSER= QT_QPA_PLATFORM=offscreen \
    XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" \
    KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS=0 \
    KLIPSO2FLICKR_API_KEY="$api_key" KLIPSO2FLICKR_SHARED_SECRET="$shared_secret" \
    KLIPSO2FLICKR_API_HOST="$address" KLIPSO2FLICKR_AUTH_HOST="$address" \
    KLIPSO2FLICKR_WEB_ADDRESS="${address#http://}" KLIPSO2FLICKR_UPLOAD_HOST="$upload" \
    timeout 60 "$build_dir/src/app/Klipso2Flickr" "$capture" \
    >"$work/program.out" 2>"$work/program.err" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" != 0 ] || [ ! -s "$work/program.out" ]; then
    echo "the program ended with status $status ($1, $2 service); it wrote:" >&2
    cat "$work/program.out" "$work/program.err" >&2
    echo "the service's last requests:" >&2
    tail -n 10 "$work/$2.log" >&2
    exit 1
  fi
  awk -v s="$start" -v e="$end" -v before="$logged_before" -v after="$(wc -l <"$work/$2.log")" \
    'BEGIN { printf "%.1f %d\n", (e - s) * 1000, after - before }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The sets each service holds, by title.
sets_named() {  # sandbox name, title -> count
  curl -sf "$(cat "$work/$1.api")/sandbox/state" | grep -o "\"title\":\"$2\",\"description\"" |
    wc -l
}

# Untimed first runs: the program's files and the capture are in the page cache, and the set
# exists on both services before any timed run puts a photo into it.
for case in noset intoset; do
  for service in slow fast; do run_program "$case" "$service" >/dev/null; done
done
for service in slow fast; do
  [ "$(sets_named "$service" Screenshots)" = 1 ] ||
    fail "the first run made no set on the $service service"
done

for case in noset intoset; do : >"$work/$case.slow"; : >"$work/$case.fast"; done
# Slow and fast alternate, each first every other round, so a drift in the machine's load
# weighs on both alike.
for round in $(seq "$runs"); do
  order="slow fast"
  [ $((round % 2)) = 0 ] && order="fast slow"
  for case in noset intoset; do
    for service in $order; do run_program "$case" "$service" >>"$work/$case.$service"; done
  done
done
for service in slow fast; do
  [ "$(sets_named "$service" Screenshots)" = 1 ] ||
    fail "the runs into the set made another set on the $service service"
done

report() {  # case, label
  local slow fast requests
  slow=$(awk '{ print $1 }' "$work/$1.slow" | median)
  fast=$(awk '{ print $1 }' "$work/$1.fast" | median)
  requests=$(awk '{ print $2 }' "$work/$1.fast" | median)
  awk -v label="$2" -v s="$slow" -v f="$fast" -v d="$delay_ms" -v r="$requests" 'BEGIN {
    printf "round trips, %-10s %5.2f  (slow %.0f ms, fast %.0f ms; %d requests)\n", label ":",
      (s - f) / d, s, f, r }'
}
echo "silent runs, 1 MiB PNG, medians of $runs interleaved runs;" \
  "slow: every call answered after $delay_ms ms"
report noset "no set"
report intoset "into set"

if [ "$first_paint_runs" != 0 ]; then
  first_paint_options=()
  [ -n "$first_paint_runs" ] && first_paint_options=(--runs "$first_paint_runs")
  QT_QPA_PLATFORM=xcb xvfb-run -a "$build_dir/benchmarks/first_paint_benchmark" \
    "${first_paint_options[@]}" >"$work/first_paint.out" 2>"$work/first_paint.err" || {
    cat "$work/first_paint.out" "$work/first_paint.err" >&2
    fail "first_paint_benchmark failed"
  }
  grep '^options dialog / plain dialog:' "$work/first_paint.out" ||
    { cat "$work/first_paint.out" >&2; fail "first_paint_benchmark printed no first-paint ratio"; }
fi
