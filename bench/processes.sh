#!/bin/sh
# Short commands timed as whole processes (start, dynamic loading, the
# work, exit), as a user meets them, with hyperfine (Debian's package),
# beside /bin/true and, where it is there, `ip -j addr`:
#   bench/processes.sh WANBOARD [WANBOARD ...]
# times `WANBOARD status` and `WANBOARD json` of each program given (a
# build with serve's HTTP library linked in statically, say, and one with
# Debian's shared libmicrohttpd) on a board a simulator keeps writing on a
# region of its own, then prints hyperfine's table and each mean as a
# multiple of /bin/true's.
#   BENCH_RUNS     runs of each command (default 300)
#   BENCH_TABLE    also write the table (markdown) to this file
set -eu
[ $# -ge 1 ] || { echo "usage: bench/processes.sh WANBOARD [WANBOARD ...]" >&2; exit 2; }
command -v hyperfine >/dev/null 2>&1 || { echo "processes: hyperfine not found (apt-get install hyperfine)" >&2; exit 2; }
RUNS=${BENCH_RUNS:-300}
for w in "$@"; do [ -x "$w" ] || { echo "processes: $w is not a program" >&2; exit 2; }; done

region=$(mktemp -d "${TMPDIR:-/tmp}/wanboard-processes-XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/wanboard-processes-out-XXXXXX")
sim=""
cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$region" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$1" --region "$region" simulate >/dev/null 2>&1 &
sim=$!
for _ in $(seq 50); do
  "$1" --region "$region" status >/dev/null 2>&1 && break
  sleep 0.1
done

set -- /bin/true "$@"
commands="/bin/true"
if command -v ip >/dev/null 2>&1; then commands="$commands|ip -j addr"; fi
shift
for w in "$@"; do
  commands="$commands|$w --region $region status|$w --region $region json"
done
IFS='|'
# shellcheck disable=SC2086
hyperfine -N --warmup 20 --runs "$RUNS" --style basic --export-json "$work/times.json" \
  --export-markdown "$work/times.md" $commands >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log"; exit 1; }
unset IFS
sed "s| --region $region||" "$work/times.md" >"$work/table.md"
cat "$work/table.md"
if [ -n "${BENCH_TABLE:-}" ]; then cp "$work/table.md" "$BENCH_TABLE"; fi
echo
python3 - "$work/times.json" "$region" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
for r in results:
    name = r["command"].replace(" --region " + sys.argv[2], "")
    print(f"{name:60} {r['mean'] * 1e3:8.3f} ms  {r['mean'] / base:5.2f}x /bin/true")
PY
