#!/usr/bin/env bash
# Runs every fuzzer of a build folder for SECONDS each, one after another, seeded from a scratch
# copy of its corpus in fuzz/corpus/ (new inputs never land in the repository). Crash inputs go
# to BUILD/fuzz-runs/<target>/artifacts/. Fails on the first target that crashes.
#   usage: fuzz/run.sh BUILD SECONDS [TARGET...]
set -euo pipefail

cd "$(dirname "$0")/.."
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$source" _fuzzer.cpp)"); done
fi

summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzzer"
  work="$build/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/artifacts/")
  if [ -f "fuzz/$target.dict" ]; then options+=(-dict="$PWD/fuzz/$target.dict"); fi

  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$work" && "$binary" "${options[@]}" "$work/corpus" >"$work/log" 2>&1); then
    tail -n 40 "$work/log" >&2
    echo "fuzz: $target FAILED; the input is in $work/artifacts/, the log in $work/log" >&2
    exit 1
  fi
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")"
  summary+=("$target: ${execs:-?} execs in ${seconds}s")
done

printf 'fuzz: %s\n' "${summary[@]}"
