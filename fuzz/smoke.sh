#!/usr/bin/env bash
# A short fuzzing run over the checked-in seeds: fails on any crash, leak or hang.
set -euo pipefail
binary=$1
seeds=$2
runs=${3:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$seeds/." "$work/"
cd "$work"
# Pictures of absurd sizes must fail cleanly: let large allocations return null.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024
"$binary" -seed=1 -malloc_limit_mb=2048 -runs=$runs -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 . 2>fuzz.log || {
  tail -40 fuzz.log
  exit 1
}
tail -1 fuzz.log
