#!/usr/bin/env bash
# The dictionary page: written in-process with its searches, then loaded and used in
# headless Chromium on seeded data, each beside its floor.
# Usage: bench/dictionary/run.sh [N ...]   (sizes of the browser part; default 1000 10000)
set -euo pipefail
cd "$(dirname "$0")/../.."
make -s bench >/dev/null
build/bench/bench/dictionary/dictionary_bench
TARNWICK_BIN=$PWD/build/bench/tarnwick SEED_BIN=$PWD/build/bench/bench/seed/bench_seed node bench/dictionary/load.mjs "$@"
