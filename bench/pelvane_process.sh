#!/usr/bin/env bash
# Times Pelvane on one page: the whole process started on a page file (as the service starts it)
# and the sheet inside one process, each repeated, with mean, median and spread. The benchmark
# lays its own program folder (settings, reference lists, seeded QR picture and logo) and runs in
# a private network namespace, so the program's syslog lines reach no network. Usage:
#   bench/pelvane_process.sh [build folder] [repetitions]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
REPS=${2:-5}
cmake --build "$BUILD" --target pelvane_bench >/dev/null
exec "$BUILD/bench/pelvane_bench" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true
