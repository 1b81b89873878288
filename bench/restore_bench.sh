#!/usr/bin/env bash
# Times trevask restoring a restore point of MIB MiB of pages (a 4 KB and an
# 8 KB chunk, both mirrored, plus the logs of chunk 1) against dd writing the
# same bytes into the same files, both flushing to stable storage, and prints
# each round, the median and minimum of each side and their ratios. Two
# cases: "contiguous" (every page of the two chunks saved) and "scattered"
# (every other page saved, so that no two saved pages touch; dd still writes
# the same bytes contiguously). The restore points and their chunks are made
# by mkrestorepoint, which checks every page after the last round of each
# case. Each scattered round also times bench/scatter_floor.cpp: the saved
# pages of chunks 2 and 3 written one by one and flushed, nothing else, the
# least any restore of them costs on this storage. Usage:
# bench/restore_bench.sh [MIB] [ROUNDS]   (default 1024 3)
# With TRV_FLOOR_VARIANTS=1 each scattered round also times the floor's two
# variants (scatter_floor --early and --fill, see bench/scatter_floor.cpp).
# The work directory is $TRV_BENCH_DIR (default /tmp/trv-restore-bench); it
# needs about 3 x MIB of free space and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
rounds=${2:-3}
work=${TRV_BENCH_DIR:-/tmp/trv-restore-bench}

scripts/deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_TESTS=OFF >/dev/null
cmake --build build -j "${TRV_JOBS:-3}" --target trevask regtool mkrestorepoint locale_objects csregistry cvobjects sqlstate_maps scatter_floor >/dev/null
[ "$mib" -ge 2 ] || { echo "usage: bench/restore_bench.sh [MIB >= 2] [ROUNDS]" >&2; exit 2; }

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/chunks" "$work/rp/0" "$work/product/etc" "$work/platform"
printf 'SERVERNUM 0\nRESTORE_POINT_DIR %s/rp\n' "$work" >"$work/product/etc/trconfig"
# The client locale is set up from the product's locale objects.
ln -s "$(pwd)/build/product/roz" "$work/product/roz"
ln -s "$(pwd)/build/product/msg" "$work/product/msg"
# Chunk 1 (4 KB pages) holds the logs; chunks 2 (4 KB pages) and 3 (8 KB
# pages), both mirrored, hold MIB MiB of saved pages between them, every one
# of their pages. Page numbers and sizes count 4 KB units, whatever the
# page size: chunk 3's 8 KB pages are numbered 0, 2, 4, ...
bench_case() {
local kind=$1
half=$(( mib * 1048576 / 2 ))
# Saved pages of MIB MiB in all; scattered chunks are twice as large and
# keep every other page (chunk 3's pages are 2 units: every fourth unit).
if [ "$kind" = scattered ]; then
  n2=$(( half / 4096 * 2 )) n3=$(( half / 4096 * 2 ))
  save2=$(seq -s, 0 2 $(( n2 - 1 ))) save3=$(seq -s, 0 4 $(( n3 - 2 )))
else
  n2=$(( half / 4096 )) n3=$(( half / 4096 ))
  save2="0-$(( n2 - 1 ))" save3="0-$(( n3 - 2 ))"
fi
rm -rf "$work/chunks" "$work/rp/0"
mkdir -p "$work/chunks" "$work/rp/0"
cat >"$work/server.desc" <<EOF
version 16
space 1
chunk 1 space=1 pages=2048 path=chunks/c1
chunk 2 space=1 pages=$n2 path=chunks/c2 mirror=chunks/m2
chunk 3 space=1 pages=$n3 pagesize=8192 path=chunks/c3 mirror=chunks/m3
plog chunk=1 page=100 pages=256
log 1 id=8 chunk=1 page=912 pages=512
log 2 id=10 chunk=1 page=1424 pages=512
keep 8
save 1 pages=20-83
save 2 pages=$save2
save 3 pages=$save3
EOF
build/product/bin/mkrestorepoint make "$work/server.desc" "$work/rp/0"

}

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
# Its sqlhosts entry at a loopback port where nothing listens: trevask's
# start-up probe finds no server, trying once (VIZURURICONRETRY=0).
TRV_PLATFORM_ROOT="$work/platform" DIZUROZAVOR="$(pwd)/build/product" scripts/seed-sqlhosts trv_bench >/dev/null

export DIZUROZAVOR="$work/product" TRV_PLATFORM_ROOT="$work/platform" VIZURURISERVER=trv_bench
export TRCONFIG=trconfig ZEZ_LOGS=1 VIZURURICONRETRY=0
rp="$work/rp/0"
ch="$work/chunks"

now() { date +%s.%N; }

run_trevask() {
  local t0 t1
  t0=$(now)
  build/product/bin/trevask -y >"$work/trevask.out" 2>&1 || { cat "$work/trevask.out" >&2; exit 1; }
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
    ddw 512K "$rp/chunk.$n" "$dd_to/c$n" 0
    ddw 512K "$rp/chunk.$n" "$dd_to/m$n" 0
  done
  t1=$(now)
  awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.3f", a - b }'
}

# The least any restore does for chunks 2 and 3 when no two saved pages
# touch (bench/scatter_floor.cpp; scattered case only): their saved pages
# written one by one at their places in chunk and mirror, then flushed; no
# start-up, checks or chunk 1.
run_floor() {
  build/bench/scatter_floor "$@" 4096 "$rp/chunk.2" "$ch/c2" "$ch/m2" 8192 "$rp/chunk.3" "$ch/c3" "$ch/m3"
}

run_case() {
bench_case "$1"
# dd writes the saved pages contiguously: over the chunk files when they
# lie there (contiguous), else into files of their own, so that the chunks'
# other pages stay as they were for the check after the last round.
dd_to=$ch
if [ "$1" = scattered ]; then
  dd_to=$work/ddout
  rm -rf "$dd_to" && mkdir -p "$dd_to"
fi
# Both read the before-image files from the page cache and write into
# blocks the file system has already given the chunk files: one untimed dd
# pass first.
cat "$rp"/* >/dev/null
run_dd >/dev/null
bytes=$(( $(stat -c %s "$rp/chunk.2") + $(stat -c %s "$rp/chunk.3") ))
echo "$1: $(( bytes / 1048576 )) MiB of pages in chunks 2 (4 KB) and 3 (8 KB), each also mirrored"
ts=() ds=() fs=()
for r in $(seq "$rounds"); do
  # trevask last, so that the chunks end as the restore leaves them. The
  # floor writes the same bytes as the restore into chunks 2 and 3.
  d=$(run_dd); f=0 fe='' ff=''
  if [ "$1" = scattered ]; then f=$(run_floor); fi
  if [ "$1" = scattered ] && [ -n "${TRV_FLOOR_VARIANTS:-}" ]; then
    fe=$(run_floor --early); ff=$(run_floor --fill)
  fi
  t=$(run_trevask)
  ts+=("$t"); ds+=("$d"); fs+=("$f")
  printf 'round %d: trevask %.2f s, dd %.2f s' "$r" "$t" "$d"
  if [ "$1" = scattered ]; then printf ', floor %.2f s' "$f"; fi
  if [ -n "$fe" ]; then printf ', floor --early %.2f s, floor --fill %.2f s' "$fe" "$ff"; fi
  echo
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
minimum() { printf '%s\n' "$@" | sort -n | head -1; }
tm=$(median "${ts[@]}"); dm=$(median "${ds[@]}")
tn=$(minimum "${ts[@]}"); dn=$(minimum "${ds[@]}")
fm=$(median "${fs[@]}"); fn=$(minimum "${fs[@]}")
grep -q "Pages Restored:" "$work/trevask.out" || { cat "$work/trevask.out"; exit 1; }
# After the last round every page must be where the restore puts it.
build/product/bin/mkrestorepoint verify "$work/server.desc" >"$work/verify.out" || { cat "$work/verify.out"; exit 1; }
echo "mkrestorepoint verify: every page of every chunk and mirror as restored"
printf 'median: trevask %.2f s, dd %.2f s, ratio %.2f\n' "$tm" "$dm" "$(awk -v a="$tm" -v b="$dm" 'BEGIN { print a / b }')"
printf 'minimum: trevask %.2f s, dd %.2f s, ratio %.2f\n' "$tn" "$dn" "$(awk -v a="$tn" -v b="$dn" 'BEGIN { print a / b }')"
if [ "$1" = scattered ]; then
  printf 'floor (pages of chunks 2 and 3 alone): median %.2f s, ratio to dd %.2f; minimum %.2f s, ratio %.2f\n' \
    "$fm" "$(awk -v a="$fm" -v b="$dm" 'BEGIN { print a / b }')" "$fn" "$(awk -v a="$fn" -v b="$dn" 'BEGIN { print a / b }')"
fi
}

run_case contiguous
run_case scattered
