#!/bin/sh
# Builds the fuzz targets with clang and runs each for a fixed number of inputs.
set -eu
source_dir=$(cd "$(dirname "$0")" && pwd)
build_dir="$1"
runs="${SERINOTA_FUZZ_RUNS:-20000}"
# The build's own output is kept out of the way, and shown when it fails.
mkdir -p "$build_dir"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DPython3_EXECUTABLE=/usr/bin/python3 \
    >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
fi
cmake --build "$build_dir" -j2 >"$build_dir/build.log" 2>&1 || { tail -n 60 "$build_dir/build.log"; exit 1; }
for target in subtitle_text markup clean_segments; do
  corpus="$build_dir/corpus_$target"
  mkdir -p "$corpus"
  cp "$source_dir"/seeds/* "$corpus"/ 2>/dev/null || true
  "$build_dir/fuzz_$target" -runs="$runs" -max_len=8192 -timeout=10 -seed=1 -print_final_stats=0 "$corpus" 2>"$build_dir/$target.log" ||
    { tail -n 40 "$build_dir/$target.log"; exit 1; }
  echo "fuzz_$target: $runs runs without a fault"
done
