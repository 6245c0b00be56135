#!/usr/bin/env bash
# Instructions per call of one core benchmark, counted by callgrind: the
# benchmark runs twice with fixed iteration counts and the difference is
# divided by the difference in calls, so start-up work drops out. Steadier
# than times on a noisy machine.
#
#   bench/core_instructions.sh BUILD_DIR CORPUS_DIR BENCHMARK [FUNCTION] [FEW] [MANY]
#
# BENCHMARK is e.g. decode_group/table_75k; FUNCTION (a callgrind
# --toggle-collect pattern, default '*group_pairs*' for decode_group and
# '*nested_tree*' otherwise) picks the code counted.
set -euo pipefail
build=$1 corpus=$2 benchmark=$3
case $benchmark in
    decode_group/*) default_function='*group_pairs*' ;;
    *) default_function='*nested_tree*' ;;
esac
function=${4:-$default_function} few=${5:-4} many=${6:-12}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

count() {
    valgrind --tool=callgrind --callgrind-out-file="$scratch/out.$1" \
        --toggle-collect="$function" "$build/bench/larkspur_core_bench" --corpus="$corpus" \
        --benchmark_min_time="${1}x" --benchmark_filter="^$benchmark\$" >/dev/null 2>&1
    callgrind_annotate "$scratch/out.$1" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }'
}

low=$(count "$few")
high=$(count "$many")
echo "$benchmark: $(( (high - low) / (many - few) )) instructions per call"
