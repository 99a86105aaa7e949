#!/usr/bin/env bash
# The mind map: the layout core in node, then the page's first draw and panning in
# headless Chromium on seeded data, each beside its floor.
# Usage: bench/mindmap/run.sh [N ...]   (sizes of the browser part; default 1000 2000 10000)
set -euo pipefail
cd "$(dirname "$0")/../.."
make -s bench >/dev/null
node bench/mindmap/layout.mjs
TARNWICK_BIN=$PWD/build/bench/tarnwick SEED_BIN=$PWD/build/bench/bench/seed/bench_seed node bench/mindmap/draw.mjs "$@"
