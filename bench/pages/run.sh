#!/usr/bin/env bash
# Requests per second and latency of server-rendered pages over loopback (wrk), each
# beside the built-in file whose size is nearest the page's, served by the same server
# in the same run, and the ratio of the two rates.
#
# Usage: bench/pages/run.sh [seconds] [connections]
# To add pages, add their paths to PAGES (or set PAGES in the environment); SEED holds
# the options of the shared seeder (bench_seed --help); LOGIN=1 sends the seeded user's
# session with every request, for pages behind a login.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-10}
conns=${2:-64}
PAGES=${PAGES:-"/blog.php /blog.php?page=2"}
SEED=${SEED:-"--snippets 2000 --published 500 --pinned 4 --size 4096 --comments 1500"}
LOGIN=${LOGIN:-}

make -s bench >/dev/null  # also installs wrk
bin=build/bench/tarnwick
seeder=build/bench/bench/seed/bench_seed
threads=$(( $(nproc) > 3 ? $(nproc) / 2 : 1 ))

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck disable=SC2086
"$seeder" --dir "$work/data" $SEED >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port"
TARNWICK_DATA_DIR="$work/data" "$bin" -port "$port" >/dev/null &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "$url/" && break; sleep 0.1; done

headers=()
if [ -n "$LOGIN" ]; then
  jar="$work/cookies"
  csrf=$(curl -s -c "$jar" "$url/api.php?action=meta" | python3 -c 'import json,sys; print(json.load(sys.stdin)["csrf"])')
  curl -s -b "$jar" -c "$jar" -o /dev/null -H "X-CSRF-Token: $csrf" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-pass-1"}' "$url/api.php?action=login"
  headers=(-H "Cookie: TARNSESSID=$(awk '$6 == "TARNSESSID" { print $7 }' "$jar")")
fi

# Every built-in file as "size /assets/path", for picking one of a page's size.
files="$work/files"
{
  (cd web && find assets -type f -printf '%s /%p\n')
  (cd build/bench/web && find assets -type f -printf '%s /%p\n')
} | sort -n >"$files"

# "req/s p50 p99" of one address.
measure() {
  wrk -t "$threads" -c "$conns" -d "${secs}s" --latency "${headers[@]}" "$url$1" |
    awk '/Requests\/sec/ { rps = $2 } /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 } END { print rps, p50, p99 }'
}

echo "wrk over loopback: $threads threads, $conns connections, ${secs}s each, keep-alive; seeded with $SEED"
printf '%-22s %8s %10s %9s %9s   %-46s %8s %10s %9s %9s %7s\n' \
  page bytes req/s p50 p99 "file of about that size" bytes req/s p50 p99 ratio
for page in $PAGES; do
  size=$(curl -s "${headers[@]}" -o /dev/null -w '%{http_code} %{size_download}' "$url$page")
  if [ "${size%% *}" != 200 ]; then
    echo "$page answers ${size%% *}" >&2
    exit 1
  fi
  size=${size#* }
  read -r fsize file < <(awk -v n="$size" '{ d = $1 - n; if (d < 0) d = -d; if (best == "" || d < best) { best = d; line = $0 } } END { print line }' "$files")
  read -r prps pp50 pp99 < <(measure "$page")
  read -r frps fp50 fp99 < <(measure "$file")
  printf '%-22s %8s %10s %9s %9s   %-46s %8s %10s %9s %9s %7s\n' "$page" "$size" "$prps" "$pp50" "$pp99" \
    "$file" "$fsize" "$frps" "$fp50" "$fp99" "$(awk -v a="$prps" -v b="$frps" 'BEGIN { printf "%.2f", a / b }')"
done
