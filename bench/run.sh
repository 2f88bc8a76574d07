#!/usr/bin/env bash
# Runs the benchmarks of a build folder and prints their figures.
#   bench/run.sh <build-dir>
# To add a benchmark, append a line to BENCHMARKS: either an executable target built in the build
# folder, or a script in bench/ (name ending in .sh, given the build folder as its first
# argument), followed by any further arguments.
set -uo pipefail

build=${1:?usage: bench/run.sh <build-dir>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

BENCHMARKS=(
  "list_files_bench"
  "conversations_bench"
  "host_bench.sh"
  "app_bench.sh"
  "search_bench.sh"
  "tools_bench.sh"
  "conversations_app_bench.sh"
  "idle_bench.sh"
)

status=0
for entry in "${BENCHMARKS[@]}"; do
  read -r -a words <<<"$entry"
  name=${words[0]}
  echo "== $name"
  if [[ $name == *.sh ]]; then
    bash "$here/$name" "$build" "${words[@]:1}" || status=1
  elif [[ -x $build/$name ]]; then
    "$build/$name" "${words[@]:1}" || status=1
  else
    echo "not built in $build, skipped"
  fi
done
exit $status
