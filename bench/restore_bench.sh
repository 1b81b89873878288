#!/usr/bin/env bash
# Times trevask restoring a restore point of MIB MiB of pages (a 4 KB and an
# 8 KB chunk, both mirrored, plus the logs of chunk 1) against dd writing the
# same bytes into the same files, both flushing to stable storage, and prints
# the ratio. Usage: bench/restore_bench.sh [MIB] [ROUNDS]   (default 1024 3)
# The work directory is $TRV_BENCH_DIR (default /tmp/trv-restore-bench); it
# needs about 4 x MIB of free space and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
rounds=${2:-3}
work=${TRV_BENCH_DIR:-/tmp/trv-restore-bench}

scripts/deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_TESTS=OFF >/dev/null
cmake --build build -j "${TRV_JOBS:-3}" --target trevask regtool restore_bench_gen >/dev/null

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
build/bench/restore_bench_gen "$work" "$mib"

# The server's keys that the security layer reads.
regtool=(build/product/bin/regtool --root "$work/platform")
base='HKLM\SOFTWARE\Vizururi\Tarrow\trv_bench\'
"${regtool[@]}" mkkey "${base}Environment" >/dev/null
"${regtool[@]}" mkkey "${base}Security\Users\Usernames" >/dev/null
"${regtool[@]}" set "${base}Security\Users" UIDSeed dword 1000
for g in QVDBSA QVDBSSO QVAAO QVUSERS; do
  "${regtool[@]}" set "${base}Security\\$g Group" Name sz trv_no_group
done
"${regtool[@]}" set "${base}Security\QVDBSA Group" Domain sz "$(hostname | cut -d. -f1 | tr a-z A-Z)"

export DIZUROZAVOR="$work/product" TRV_PLATFORM_ROOT="$work/platform" VIZURURISERVER=trv_bench
export TRCONFIG=trconfig ZEZ_LOGS=1
rp="$work/rp/0"
ch="$work/chunks"

now() { date +%s.%N; }

run_trevask() {
  local t0 t1
  t0=$(now)
  build/product/bin/trevask -y >"$work/trevask.out" 2>&1 || { cat "$work/trevask.out"; exit 1; }
  t1=$(now)
  awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.3f", a - b }'
}

# The same bytes, file by file, each file flushed at its end.
ddw() { dd status=none conv=notrunc,fsync bs="$1" if="$2" of="$3" seek="$4" ${5:+count=$5}; }
run_dd() {
  local t0 t1
  t0=$(now)
  ddw 4096 /dev/zero "$ch/c1" 100 256
  ddw 4096 /dev/zero "$ch/c1" 912 1024
  ddw 4096 "$rp/reserved_pages" "$ch/c1" 0
  ddw 4096 "$rp/chunk.1" "$ch/c1" 20
  for n in 2 3; do
    ddw 512K "$rp/chunk.$n" "$ch/c$n" 0
    ddw 512K "$rp/chunk.$n" "$ch/m$n" 0
  done
  t1=$(now)
  awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.3f", a - b }'
}

# Both read the before-image files from the page cache and write into
# blocks the file system has already given the chunk files: one untimed dd
# pass first.
cat "$rp"/* >/dev/null
run_dd >/dev/null
bytes=$(( $(stat -c %s "$rp/chunk.2") + $(stat -c %s "$rp/chunk.3") ))
echo "restore point: $(( bytes / 1048576 )) MiB of pages in chunks 2 (4 KB) and 3 (8 KB), each also mirrored"
ts=() ds=()
for r in $(seq "$rounds"); do
  t=$(run_trevask); d=$(run_dd)
  ts+=("$t"); ds+=("$d")
  printf 'round %d: trevask %.2f s, dd %.2f s\n' "$r" "$t" "$d"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
tm=$(median "${ts[@]}"); dm=$(median "${ds[@]}")
grep -q "Pages Restored:" "$work/trevask.out" || { cat "$work/trevask.out"; exit 1; }
printf 'median: trevask %.2f s, dd %.2f s, ratio %.2f\n' "$tm" "$dm" "$(awk -v a="$tm" -v b="$dm" 'BEGIN { print a / b }')"
