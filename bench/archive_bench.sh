#!/usr/bin/env bash
# Times morvist over a mkarchive archive of MIB MiB of pages (a 4 KB chunk
# and an 8 KB chunk with a table over all of it, plus the root chunk) against
# the least the same work costs with standard tools, and prints each round,
# the median and minimum of each side and their ratios (morvist / other):
#   validation  morvist -tsv < archive       vs  dd reading the same archive in
#                                                 its blocks (bs=32k, as morvist)
#   write-back  morvist -tsvF, MV_EMR 52     vs  dd conv=notrunc,fsync writing
#               (every archived page back)        the same chunk files' bytes
#   gzip        morvist -tsv through the      vs  gzip -dc of the same
#               restore filter "gzip -dc"          compressed bytes alone
# Every side reads its input from the page cache (an untimed pass first).
# After the last round mkarchive verify checks that the write-back put
# every page back. Usage:
# bench/archive_bench.sh [MIB] [ROUNDS]   (default 1024 3)
# The work directory is $TRV_BENCH_DIR (default /tmp/trv-archive-bench); it
# needs about 4 x MIB of free space and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
rounds=${2:-3}
work=${TRV_BENCH_DIR:-/tmp/trv-archive-bench}
[ "$mib" -ge 4 ] && [ "$rounds" -ge 1 ] || { echo "usage: bench/archive_bench.sh [MIB >= 4] [ROUNDS]" >&2; exit 2; }

scripts/deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_TESTS=OFF >/dev/null
cmake --build build -j "${TRV_JOBS:-3}" --target morvist mkarchive >/dev/null
bin=$(pwd)/build/product/bin

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plain" "$work/gz"
# Half of the pages in an 8 KB chunk, half in a 4 KB chunk; units count 4 KB.
units=$(( mib * 128 ))
desc() { # extra lines
  cat <<EOF
block 32768
form stream
space 1 name=rootdbs
space 2 pagesize=8192 name=data
space 3 name=more
chunk 1 space=1 units=64 path=c1
chunk 2 space=2 units=$units path=c2
chunk 3 space=3 units=$units path=c3
free-list chunk=1 page=12
free-list chunk=2 page=4
free-list chunk=3 page=2
partition-partition space=1 chunk=1 page=16 pages=4
partition-partition space=2 chunk=2 page=8 pages=8
partition-partition space=3 chunk=3 page=8 pages=8
table big space=2 database=bench extents=2:64:$(( (units - 64) / 2 ))
table small space=3 database=bench extents=3:64:$(( units - 64 ))
$1
EOF
}
desc "" >"$work/plain/a.desc"
desc "filter gzip -c" >"$work/gz/a.desc"
"$bin/mkarchive" make "$work/plain/a.desc" "$work/plain/out"
"$bin/mkarchive" make "$work/gz/a.desc" "$work/gz/out"
# The compressed bytes the filter reads: the stream's blocks after the
# volume header block, compressed as the backup filter did.
tail -c +32769 "$work/plain/out/stream" | gzip -c >"$work/gz/plain.gz"

config() { # directory, further lines
  mkdir -p "$1/work"
  printf 'MV_STORAGE %s\nMV_TAPEDEV STDIO\nMV_TAPEBLK 32\nMV_MSGPATH %s\nMV_FIND_FILE %s\n%s' \
    "$1/work" "$1/msg.log" "$1/out/find_file" "$2" >"$1/mv.cfg"
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
# Runs morvist in directory $1 with option $2; fails the bench on an exit
# code other than 0.
mv_run() {
  if ! "$bin/morvist" "$2" -C "$1/mv.cfg" <"$1/out/stream" >/dev/null 2>&1; then
    echo "morvist $2 failed; see $1/msg.log" >&2; tail -20 "$1/msg.log" >&2; exit 1
  fi
}

declare -a v_mv v_dd w_mv w_dd g_mv g_dd
cat "$work/plain/out/stream" "$work/gz/out/stream" "$work/gz/plain.gz" >/dev/null
for r in $(seq 1 "$rounds"); do
  # Validation: a fresh working directory each round.
  rm -rf "$work/plain/work" "$work/plain/msg.log"
  config "$work/plain" ""
  t0=$(now); mv_run "$work/plain" -tsv; t1=$(now)
  dd if="$work/plain/out/stream" of=/dev/null bs=32k status=none; t2=$(now)
  v_mv+=("$(elapsed "$t0" "$t1")") v_dd+=("$(elapsed "$t1" "$t2")")

  # Write-back of every archived page over the chunk files, against dd
  # writing the chunk files' own bytes over them; both flush.
  config "$work/plain" $'MV_EMR 52\nMV_EMR_CHUNK 1\nMV_EMR_CHUNK 2\nMV_EMR_CHUNK 3\n'
  t0=$(now); mv_run "$work/plain" -tsvF; t1=$(now)
  for c in c2 c3; do
    dd if="$work/plain/$c" of="$work/plain/$c" bs=1M conv=notrunc,fsync status=none
  done
  t2=$(now)
  w_mv+=("$(elapsed "$t0" "$t1")") w_dd+=("$(elapsed "$t1" "$t2")")

  # Through the restore filter.
  rm -rf "$work/gz/work" "$work/gz/msg.log"
  config "$work/gz" $'MV_RESTORE_FILTER gzip -dc\n'
  t0=$(now); mv_run "$work/gz" -tsv; t1=$(now)
  gzip -dc "$work/gz/plain.gz" >/dev/null; t2=$(now)
  g_mv+=("$(elapsed "$t0" "$t1")") g_dd+=("$(elapsed "$t1" "$t2")")

  printf 'round %d: validation %.2f s, dd %.2f s; write-back %.2f s, dd %.2f s; gzip validation %.2f s, gzip -dc %.2f s\n' \
    "$r" "${v_mv[-1]}" "${v_dd[-1]}" "${w_mv[-1]}" "${w_dd[-1]}" "${g_mv[-1]}" "${g_dd[-1]}"
done
"$bin/mkarchive" verify "$work/plain/a.desc" >/dev/null || { echo "write-back left a page wrong" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }
minimum() { printf '%s\n' "$@" | sort -g | head -1; }
report() { # name, other side's name, target, morvist times..., --, other times...
  local name=$1 other=$2 target=$3; shift 3
  local -a a=() b=(); local side=a
  for x in "$@"; do if [ "$x" = -- ]; then side=b; elif [ $side = a ]; then a+=("$x"); else b+=("$x"); fi; done
  local ma mb na nb
  ma=$(median "${a[@]}") mb=$(median "${b[@]}") na=$(minimum "${a[@]}") nb=$(minimum "${b[@]}")
  printf '%s: median morvist %.2f s, %s %.2f s, ratio %.2f; minimum %.2f s, %.2f s, ratio %.2f (target %s)\n' \
    "$name" "$ma" "$other" "$mb" "$(ratio "$ma" "$mb")" "$na" "$nb" "$(ratio "$na" "$nb")" "$target"
}
echo "$mib MiB, $rounds rounds"
report validation dd 1.5 "${v_mv[@]}" -- "${v_dd[@]}"
report write-back "dd conv=notrunc,fsync" 1.25 "${w_mv[@]}" -- "${w_dd[@]}"
report gzip "gzip -dc" 1.2 "${g_mv[@]}" -- "${g_dd[@]}"
