#!/usr/bin/env bash
# Times the log reader's scan (arc_log_scan with an executor that counts the
# records and sums their lengths) over MIB MiB of mkarchive log backups in
# directory form against dd reading the same files in the same 32 KB blocks,
# both from the page cache (an untimed pass of each first). The logs hold
# records of 28 bytes to three pages, about a tenth of them spanning pages.
# Prints each round, the median and minimum of each side and their ratio
# (scan / dd). Usage:
# bench/log_scan_bench.sh [MIB] [ROUNDS]   (default 1024 3)
# The work directory is $TRV_BENCH_DIR (default /tmp/trv-log-bench); it
# needs about MIB of free space and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
rounds=${2:-3}
work=${TRV_BENCH_DIR:-/tmp/trv-log-bench}
[ "$mib" -ge 64 ] && [ "$rounds" -ge 1 ] || { echo "usage: bench/log_scan_bench.sh [MIB >= 64] [ROUNDS]" >&2; exit 2; }

scripts/deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_TESTS=OFF -DTRV_BENCH=ON >/dev/null
cmake --build build -j "${TRV_JOBS:-3}" --target mkarchive log_scan_bench >/dev/null
bin=$(pwd)/build/product/bin
scan=$(pwd)/build/bench/log_scan_bench

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs"
# One log of 64 MiB per mkarchive run (its memory stays small): records of
# 28 to 1,000 bytes, and every tenth of 4,000 to 12,000 (spanning pages).
nlogs=$(( mib / 64 ))
for i in $(seq 1 "$nlogs"); do
  d=$work/gen$i
  mkdir -p "$d"
  awk -v id="$i" -v seed="$i" 'BEGIN {
    srand(seed);
    print "block 32768\nform dir\nspace 1\nchunk 1 space=1 units=16 path=c1\nlog id=" id;
    total = 0;
    while (total < 64 * 1048576 * 0.99) {
      n++;
      len = (n % 10 == 0) ? 4000 + int(rand() * 8000) : 28 + int(rand() * 972);
      print "record raw type=200 xid=" n " pad=" len;
      total += len;
    }
  }' >"$d/a.desc"
  "$bin/mkarchive" make "$d/a.desc" "$d/out" >/dev/null
  mv "$d/out/alpha_0_Log$(printf %010d "$i")" "$work/logs/"
  rm -rf "$d"
done
files=("$work"/logs/alpha_0_Log*)

run_scan() { "$scan" "$work/logs" alpha_0 1; }
run_dd() {
  local t0 t1
  t0=$(date +%s.%N)
  for f in "${files[@]}"; do dd if="$f" of=/dev/null bs=32k status=none; done
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
run_scan >/dev/null
run_dd >/dev/null
scans=()
dds=()
for r in $(seq 1 "$rounds"); do
  read -r s recs bytes < <(run_scan)
  d=$(run_dd)
  printf "round %d: scan %.3f s (%d records, %d bytes), dd %.3f s\n" "$r" "$s" "$recs" "$bytes" "$d"
  scans+=("$s")
  dds+=("$d")
done
median() { printf "%s\n" "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
minimum() { printf "%s\n" "$@" | sort -g | head -1; }
ms=$(median "${scans[@]}"); md=$(median "${dds[@]}")
ns=$(minimum "${scans[@]}"); nd=$(minimum "${dds[@]}")
printf "median: scan %.3f s, dd %.3f s, ratio %.2f\n" "$ms" "$md" "$(echo "$ms / $md" | bc -l)"
printf "minimum: scan %.3f s, dd %.3f s, ratio %.2f\n" "$ns" "$nd" "$(echo "$ns / $nd" | bc -l)"
