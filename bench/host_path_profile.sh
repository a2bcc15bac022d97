#!/usr/bin/env bash
# Where the time of one host-path call goes, by stage: korvo_bench runs one
# case under callgrind and the inclusive instruction counts of the stages'
# entry points are set beside the whole call (PreparedCall::Call).
# Instructions, not time: they do not move with the machine's load, and a
# stage's share of them is close to its share of the time except where
# cache misses dominate (the interning table of a large document).
#   bench/host_path_profile.sh 'HostPath/twitter/json/write$' [korvo_bench]
# Needs valgrind; the release build (make bench builds it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
filter="${1:?usage: host_path_profile.sh BENCHMARK_REGEX [KORVO_BENCH]}"
bench="${2:-$root/build/release/bench/korvo_bench}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$bench" \
  --benchmark_filter="$filter" --benchmark_min_time=0.05 >/dev/null 2>"$out/valgrind.log"
callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.out" >"$out/annotated.txt"
python3 - "$out/annotated.txt" "$filter" <<'PY'
import re
import sys

# (label, pattern of the function's line); the first line that matches wins.
STAGES = [
    ("call", r"KorvoBench::PreparedCall::Call\(\) const"),
    ("reading the body", r"Korvo::ArgumentBinder::BindBody\("),
    ("the other arguments", r"Korvo::ArgumentBinder::BindArguments\("),
    ("binding the record", r"Korvo::ToNativeStruct(From)?\("),
    ("the handler (store and event)", r"QuorvexZVPlugin::PostUiState\("),
    ("  of it: the event payload", r"Korvo::BindingResult Korvo::PluginCore::SendResourceEvent<"),
    ("releasing the response", r"Korvo::ReleaseSlabResponse\(|Korvo::ReleaseResponse\("),
    # Inside the stages above (the old record goes in the handler, the
    # argument after it): shown, not added up.
    ("  across them: trees dropped", r"Korvo::BindingProperty::ReleaseWithArena\(\)"),
]
counts = {}
with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
    for line in f:
        m = re.match(r"\s*([\d,]+) \(", line)
        if not m:
            continue
        for label, pattern in STAGES:
            if label not in counts and re.search(pattern, line):
                counts[label] = int(m.group(1).replace(",", ""))
total = counts.get("call")
if not total:
    sys.exit("host_path_profile: no call of PreparedCall::Call in the profile")
print(f"{sys.argv[2]}: inclusive instructions per stage, share of the call")
accounted = 0
for label, _ in STAGES[1:]:
    value = counts.get(label, 0)
    if not label.startswith("  "):
        accounted += value
    print(f"  {label:<40} {100.0 * value / total:5.1f} %")
print(f"  {'the rest (dispatch, routing, counters)':<40} {100.0 * (total - accounted) / total:5.1f} %")
PY
