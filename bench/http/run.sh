#!/usr/bin/env bash
# Requests per second and latency of the server over loopback, measured with wrk.
# Usage: bench/http/run.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-10}
conns=${2:-64}
command -v wrk >/dev/null || bash tools/install-deps.sh wrk
make -s build >/dev/null
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18091)
TARNWICK_DATA_DIR="$data" ./build/tarnwick -port "$port" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
for path in / /no-such-page; do
  echo "== GET $path ($conns connections, ${secs}s, keep-alive)"
  wrk -t "$(nproc)" -c "$conns" -d "${secs}s" --latency "http://127.0.0.1:$port$path" | grep -E 'Requests/sec|Latency|50%|99%'
done
