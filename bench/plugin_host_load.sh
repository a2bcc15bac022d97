#!/usr/bin/env bash
# Load on the development host: wrk (from Debian) drives a mix of writes,
# reads and lists at plugin-host on loopback for a bounded time, while three
# event-stream clients listen - one that reads, one that reads at a trickle
# and one that goes away. The writes must never wait for the slow client
# (once its socket buffers are full and 1024 events are queued it is cut off;
# the stats say whether that happened). Afterwards the host must still answer
# correctly and stop cleanly on SIGTERM. Not a test: it prints numbers and
# fails only when the host misbehaves.
#
#   bench/plugin_host_load.sh [PLUGIN_HOST]
#   DURATION=10 THREADS=2 CONNECTIONS=16 FEATURES=32 bench/plugin_host_load.sh
#
# PLUGIN_HOST defaults to the release build (make bench builds it), then the
# dev build (sanitizers: far slower).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
duration="${DURATION:-10}"
threads="${THREADS:-2}"
connections="${CONNECTIONS:-16}"
export FEATURES="${FEATURES:-32}"
max_duration=120

if [ "$duration" -gt "$max_duration" ]; then
  echo "plugin_host_load: DURATION is capped at ${max_duration}s" >&2
  duration=$max_duration
fi
command -v wrk >/dev/null || { echo "plugin_host_load: wrk is missing (apt-get install wrk)" >&2; exit 1; }
command -v curl >/dev/null || { echo "plugin_host_load: curl is missing (apt-get install curl)" >&2; exit 1; }

host_program="${1:-}"
if [ -z "$host_program" ]; then
  for candidate in "$root/build/release/host/plugin-host" "$root/build/run/host/plugin-host" \
                   "$root/build/dev/host/plugin-host"; do
    if [ -x "$candidate" ]; then host_program="$candidate"; break; fi
  done
fi
[ -x "$host_program" ] || { echo "plugin_host_load: no plugin-host; run make bench or make run first" >&2; exit 1; }

# In a sanitizer build the plug-in's page pool table, which the library never
# frees, is reported as a leak when the host unloads it; that is not load.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work="$(mktemp -d)"
host_pid=""
listener_pids=()
cleanup() {
  for pid in "${listener_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Loopback only, an ephemeral port, the developer option so the API answers.
# --quiet: a line per request would measure the writing of the log.
"$host_program" --quiet --listen 127.0.0.1 --port 0 -- --dev-quorvex-zv >"$work/out" 2>"$work/err" &
host_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening on' "$work/out" 2>/dev/null && break
  sleep 0.05
done
url="$(sed -n 's/^plugin-host: listening on \(http:[^ ]*\)$/\1/p' "$work/out")"
[ -n "$url" ] || { echo "plugin_host_load: plugin-host did not come up" >&2; cat "$work/err" >&2; exit 1; }
echo "plugin_host_load: $host_program on $url, ${duration}s, $threads threads, $connections connections"

# Every feature exists before the reads start, so every answer is 2xx.
for i in $(seq 0 $((FEATURES - 1))); do
  curl -sf -o /dev/null -X POST "$url/qem-quorvex-zv/v1/ui-states/f$i" \
       -H 'Content-Type: application/json' -d '{"state":"new","updatedBy":"load"}'
done

curl -sN "$url/events" >"$work/events-reader" &
listener_pids+=($!)
curl -sN --limit-rate 1k "$url/events" >"$work/events-slow" &
listener_pids+=($!)
curl -sN "$url/events?name=OnJsonApiEvent" >/dev/null &
vanishing=$!
sleep 0.5
kill "$vanishing"

wrk --latency -t "$threads" -c "$connections" -d "${duration}s" -s "$here/plugin_host_mix.lua" "$url" | tee "$work/wrk"

failed=0
if grep -q 'Non-2xx or 3xx responses' "$work/wrk"; then
  echo "plugin_host_load: FAIL - some answers were not 2xx" >&2
  failed=1
fi

# Still up and still right.
curl -sf -o /dev/null -X POST "$url/qem-quorvex-zv/v1/ui-states/after-load" \
     -H 'Content-Type: application/json' -d '{"state":"ok","updatedBy":"check","timestamp":5}'
answer="$(curl -sf "$url/qem-quorvex-zv/v1/ui-states/after-load")"
if [ "$answer" != '{"data":null,"state":"ok","timestamp":5,"updatedBy":"check"}' ]; then
  echo "plugin_host_load: FAIL - read after load gave: $answer" >&2
  failed=1
fi
stats="$(curl -sf "$url/host/stats")"
echo "plugin_host_load: host stats: $stats"
if ! grep -q 'data: {"data":{"data":null,"state":"ok","timestamp":5' "$work/events-reader"; then
  echo "plugin_host_load: FAIL - the reading event-stream client missed the last write" >&2
  failed=1
fi
echo "plugin_host_load: the reading client got $(grep -c '^event: ' "$work/events-reader") events," \
     "the slow one $(grep -c '^event: ' "$work/events-slow" || true) (see cutOff in the stats)"

for pid in "${listener_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
listener_pids=()
kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=""
if [ "$status" -ne 0 ] || ! grep -q '^plugin-host: stopped$' "$work/out"; then
  echo "plugin_host_load: FAIL - plugin-host exited with $status on SIGTERM" >&2
  cat "$work/err" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "plugin_host_load: host stayed up and correct, stopped cleanly"
exit "$failed"
