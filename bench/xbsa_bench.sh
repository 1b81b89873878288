#!/usr/bin/env bash
# Times morvist reading an archive of MIB MiB of pages from our directory
# storage manager (-b, product/lib/xbsadir.so) against the same archive read
# by the tape driver from a directory (-t, TAPEDEV a directory), and the
# same archive stored through the backup filter "gzip -c" and read through
# the restore filter "gzip -dc" (the storage manager's reader thread feeding
# it) against gzip -dc alone over the stored object files. Each round prints
# both pairs; then the median and minimum of each side and their ratios
# (morvist -b / other). Every input is dropped from the page cache and read
# once untimed first, so both sides read from the page cache alike; each
# validation starts in a fresh working directory. Usage:
# bench/xbsa_bench.sh [MIB] [ROUNDS]   (default 1024 3)
# The work directory is $TRV_BENCH_DIR (default /tmp/trv-xbsa-bench); it needs
# about 4 x MIB of free space and is removed at the end. BUILD names the
# build directory (default build, made Release here; TRV_BENCH_BUILD is the
# older name of it); with TRV_BENCH_PREBUILT=1 its programs are taken as they
# are, e.g. a release tree made with
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_BENCH=ON -DTRV_TESTS=OFF
#   cmake --build build-rel -j 4 --target morvist mkarchive xbsadir locale_objects
#   BUILD=build-rel TRV_BENCH_PREBUILT=1 bash bench/xbsa_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
rounds=${2:-3}
work=${TRV_BENCH_DIR:-/tmp/trv-xbsa-bench}
[ "$mib" -ge 4 ] && [ "$rounds" -ge 1 ] || { echo "usage: bench/xbsa_bench.sh [MIB >= 4] [ROUNDS]" >&2; exit 2; }

build=${BUILD:-${TRV_BENCH_BUILD:-build}}
[ -n "${TRV_BENCH_BUILD:-}" ] && prebuilt=1 || prebuilt=${TRV_BENCH_PREBUILT:-0}
if [ "$prebuilt" != 1 ]; then
  scripts/deps
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_TESTS=OFF >/dev/null
  # The catalogue's dates convert through the client runtime: its locale
  # objects are staged too.
  cmake --build "$build" -j "${TRV_JOBS:-3}" --target morvist mkarchive xbsadir locale_objects >/dev/null
fi
product=$(cd "$build/product" && pwd)
bin=$product/bin
lib=$product/lib/xbsadir.so

rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plain/sm" "$work/gz/sm" "$work/dir"
units=$(( mib * 128 ))
desc() { # extra lines
  cat <<EOF
block 32768
host srv
form dir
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
XBSADIR_ROOT="$work/plain/sm" "$bin/mkarchive" store --xbsa "$lib" --catalogue "$work/plain/qvbar" "$work/plain/a.desc"
XBSADIR_ROOT="$work/gz/sm" "$bin/mkarchive" store --xbsa "$lib" --catalogue "$work/gz/qvbar" "$work/gz/a.desc"
"$bin/mkarchive" make "$work/plain/a.desc" "$work/dir/out"
gz_objects=$(find "$work/gz/sm" -name '*.dat' | sort)

config() { # directory, further lines
  rm -rf "$1/work"
  mkdir -p "$1/work"
  printf 'MV_STORAGE %s\nMV_TAPEBLK 32\nMV_MSGPATH %s\n%s' "$1/work" "$1/msg.log" "$2" >"$1/mv.cfg"
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
# morvist in directory $1 with option $2 and the storage manager's tree $3.
mv_run() {
  if ! QRV_SARNEL_FILE_PREFIX=srv_0 XBSADIR_ROOT="$3" BAR_BSALIB_PATH="$lib" "$bin/morvist" "$2" -C "$1/mv.cfg" </dev/null >/dev/null 2>&1; then
    echo "morvist $2 failed; see $1/msg.log" >&2; tail -20 "$1/msg.log" >&2; exit 1
  fi
}

declare -a b_mv t_mv g_mv g_gz
# Every input is dropped from the page cache and read back once, so that
# both sides' files are cached alike: a file written long before its read
# (the objects are stored before the directory form is made, under the
# memory of mkarchive) may be cached in a form that reads a third slower.
for f in $(find "$work" -name '*.dat' -o -name 'srv_0_L0'); do
  dd if="$f" iflag=nocache count=0 status=none
  cat "$f" >/dev/null
done
for r in $(seq 1 "$rounds"); do
  config "$work/plain" "MV_BARCAT $work/plain/qvbar
MV_DBSPACES rootdbs,data,more
"
  a=$(now); mv_run "$work/plain" -bsv "$work/plain/sm"; b=$(now); b_mv[$r]=$(elapsed "$a" "$b")
  config "$work/dir" "MV_TAPEDEV $work/dir/out/
"
  a=$(now); mv_run "$work/dir" -tsv "$work/plain/sm"; b=$(now); t_mv[$r]=$(elapsed "$a" "$b")
  config "$work/gz" "MV_BARCAT $work/gz/qvbar
MV_DBSPACES rootdbs,data,more
MV_RESTORE_FILTER gzip -dc
"
  a=$(now); mv_run "$work/gz" -bsv "$work/gz/sm"; b=$(now); g_mv[$r]=$(elapsed "$a" "$b")
  a=$(now); for f in $gz_objects; do gzip -dc "$f" >/dev/null; done; b=$(now); g_gz[$r]=$(elapsed "$a" "$b")
  echo "round $r: -b ${b_mv[$r]} s, -t directory ${t_mv[$r]} s; -b through gzip -dc ${g_mv[$r]} s, gzip -dc ${g_gz[$r]} s"
done
stats() { # name, target, values of morvist..., --, values of the other side...
  local name=$1 target=$2; shift 2
  local -a m o; local side=m
  for v in "$@"; do
    if [ "$v" = -- ]; then side=o; continue; fi
    if [ $side = m ]; then m+=("$v"); else o+=("$v"); fi
  done
  printf '%s\n' "${m[@]}" | sort -n >"$work/m"; printf '%s\n' "${o[@]}" | sort -n >"$work/o"
  awk -v name="$name" -v target="$target" '
    FNR == 1 { f++ } f == 1 { m[FNR] = $1; nm = FNR } f == 2 { o[FNR] = $1; no = FNR }
    END {
      mm = m[int((nm + 1) / 2)]; mo = o[int((no + 1) / 2)]
      printf "%s: median %.3f s, %.3f s, ratio %.2f; minimum %.3f s, %.3f s, ratio %.2f (target %s)\n",
             name, mm, mo, mm / mo, m[1], o[1], m[1] / o[1], target }' "$work/m" "$work/o"
}
stats "storage manager vs directory" 1.1 "${b_mv[@]}" -- "${t_mv[@]}"
stats "through gzip -dc vs gzip -dc alone" 1.2 "${g_mv[@]}" -- "${g_gz[@]}"
