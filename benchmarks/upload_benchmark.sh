#!/usr/bin/env bash
# A whole silent run of Klipso2Flickr against `curl -F photo=@file` (which streams the file),
# both posting to the discard receiver on loopback, which reads and throws away what it gets and
# so costs neither side anything. Runs alternate between the two; for each capture size it prints
# the median wall times, their ratio and the program's peak memory above its idle run (the same
# run with a capture of one kilobyte). Run by hand:
#   benchmarks/upload_benchmark.sh [--sizes "50 200"] [--runs N]
# BUILD_DIR selects the build folder (default build-bench, configured as an optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir="${BUILD_DIR:-build-bench}"
sizes="50 200"
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
command -v curl >/dev/null || { echo "the curl command-line tool is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLIPSO_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build_dir" -j2 Klipso2Flickr discard_receiver >/dev/null

work=$(mktemp -d)
receiver_pid=""
cleanup() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build_dir/benchmarks/discard_receiver" >"$work/receiver.out" &
receiver_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^port //p' "$work/receiver.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the discard receiver did not start" >&2; exit 1; }

# A silent run: saved token, no set, no link, so the run is the token check, the account
# loading and the upload.
mkdir -p "$work/config/Vantorix/Klipso" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
cat >"$work/config/Vantorix/Klipso/flickrsettings.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8" ?>
<userdefaults>
	<authtoken>72157000000000001-benchmark0000001</authtoken>
	<title>Benchmark</title>
	<description>A large capture</description>
	<tags>benchmark</tags>
	<set></set>
	<dialog show="0" />
	<clipboard type="1" />
	<privacy type="1" friends="0" family="0" />
	<screenshotsset hide="0" />
</userdefaults>
EOF

# Wall time from the shell's microsecond clock; peak memory and processor time (user and system)
# from GNU time.
run_program() {  # capture -> "seconds peak-kilobytes cpu-seconds"
  local start=$EPOCHREALTIME
  env -i PATH="$PATH" HOME="$work" QT_QPA_PLATFORM=offscreen \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    KLIPSO2FLICKR_API_KEY=0123456789abcdef0123456789abcdef \
    KLIPSO2FLICKR_SHARED_SECRET=0123456789abcdef \
    KLIPSO2FLICKR_API_HOST="http://127.0.0.1:$port" \
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$build_dir/src/app/Klipso2Flickr" "$1" \
    >/dev/null 2>"$work/program.err" || {
    echo "the program failed:" >&2
    cat "$work/program.err" >&2
    exit 1
  }
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" '{ printf "%.4f %s %.2f\n", e - s, $2, $3 + $4 }' "$work/time"
}

run_curl() {  # capture -> "seconds peak-kilobytes cpu-seconds"
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" curl -s -o /dev/null --fail -H 'Expect:' \
    -F title=Benchmark -F "photo=@$1;type=image/jpeg" "http://127.0.0.1:$port/services/upload/"
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" '{ printf "%.4f %s %.2f\n", e - s, $2, $3 + $4 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

head -c 1024 /dev/urandom >"$work/idle.jpg"
for _ in 1 2 3 4 5; do run_program "$work/idle.jpg"; done >"$work/idle"
idle_kb=$(awk '{ print $2 }' "$work/idle" | median)
idle_s=$(awk '{ print $1 }' "$work/idle" | median)

printf '%-8s %12s %12s %8s %10s %16s\n' "size" "program (s)" "curl -F (s)" "ratio" "cpu ratio" \
  "peak above idle"
for megabytes in $sizes; do
  capture="$work/capture-$megabytes.jpg"
  head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$capture"
  : >"$work/pairs"
  for _ in $(seq "$runs"); do
    echo "$(run_program "$capture") $(run_curl "$capture")" >>"$work/pairs"
  done
  # Columns: program seconds, peak, cpu; curl seconds, peak, cpu. The ratio is the median of
  # each interleaved pair's ratio, which a machine whose load drifts disturbs least.
  program_s=$(awk '{ print $1 }' "$work/pairs" | median)
  curl_s=$(awk '{ print $4 }' "$work/pairs" | median)
  ratio=$(awk '{ print $1 / $4 }' "$work/pairs" | median)
  cpu_ratio=$(awk '{ print ($6 > 0 ? $3 / $6 : 0) }' "$work/pairs" | median)
  peak_kb=$(awk '{ print $2 }' "$work/pairs" | median)
  awk -v mb="$megabytes" -v p="$program_s" -v c="$curl_s" -v r="$ratio" -v cr="$cpu_ratio" \
    -v peak="$peak_kb" -v idle="$idle_kb" \
    'BEGIN { printf "%-8s %12.3f %12.3f %7.2fx %9.2fx %12.1f MiB\n", mb " MiB", p, c, r, cr, (peak - idle) / 1024 }'
  rm -f "$capture"
done
awk -v idle="$idle_kb" -v idle_s="$idle_s" -v runs="$runs" \
  'BEGIN { printf "medians of %d interleaved runs; the idle run (1 KiB capture): %.3f s, peak %.1f MiB\ngoals: ratio <= 1.3 at 200 MiB, <= 16 MiB above idle\n", runs, idle_s, idle / 1024 }'
