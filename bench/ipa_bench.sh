#!/usr/bin/env bash
# The extraction of rows of an older table version against the same rows
# stored under the newest one: mkarchive makes two archives of one table
# (i integer, c char(8), v varchar(12), d decimal(10,2)) altered in place
# three times (add e char(5) with a default, drop c, i made char(12)), each
# of ROWS generated rows: in the first every row is stored under version 0
# (the packed form before the three alterations, rebuilt to the newest
# layout row by row), in the second under the newest version (no rebuild).
# Per round `morvist -f` extracts the table from each archive into the test
# listener over loopback with a filter that keeps no row (d > 99999999:
# every row found, rebuilt when old, decoded and evaluated, none sent), each
# archive read once untimed first, so from the page cache. Prints each round,
# the median and minimum of both sides and the ratio old / newest, for the
# wall time and for morvist's processor time (user + system).
#
# Each round also times the same extraction from an archive of one row: what
# a run costs whatever its rows (morvist's start, its connection and table
# creation, the archive's control pages). The runs are long enough that this
# part is small beside the rows' (about 0.05 s against 1 s at the default
# size); it is printed, and the ratio of the two sides less it, beside the
# target's ratio of the whole runs.
#   bash bench/ipa_bench.sh [ROWS] [ROUNDS]     # default 5000000, 5
# BUILD names the build directory (default build, made Release here);
# TRV_BENCH_PREBUILT=1 takes it as it is. TRV_BENCH_CALLGRIND=1 runs each
# extraction under valgrind's callgrind instead and prints the instructions
# morvist executed (start-up included), a count the machine's load moves
# far less than the clock. The archives take about 85 MB per million rows
# each.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-5000000}
rounds=${2:-5}
. bench/restore_common.sh
bench_build morvist mkarchive testlisten regtool locale_objects csregistry
bench_server trv_bench_ipa /tmp/trv-ipa-bench

# make_archive NAME COUNT VERSIONS: the altered table, COUNT generated rows
# under the versions given ("" for the newest).
make_archive() {
  # About 150 rows fit an 8 KB page in either form; room to spare.
  local pages=$(( $2 / 100 + 16 ))
  {
    echo "block 65536"
    echo "form stream"
    echo "space 1 name=rootdbs"
    echo "space 2 pagesize=8192 name=data8"
    echo "chunk 1 space=1 units=64 path=c1"
    echo "chunk 2 space=2 units=$(( 2 * pages + 64 )) path=c2"
    echo "partition-partition space=1 chunk=1 page=16 pages=4"
    echo "partition-partition space=2 chunk=2 page=0 pages=8"
    echo "table alt space=2 database=src extents=2:16:$pages flags=2"
    echo "column alt i integer"
    echo "column alt c char(8)"
    echo "column alt v varchar(12)"
    echo "column alt d decimal(10,2)"
    echo "alter alt add=e:char(5):dflt"
    echo "alter alt drop=c"
    echo "alter alt modify=i:char(12)"
    echo "rows alt count=$2$3"
  } >"$work/$1.desc"
  "$bin/mkarchive" make "$work/$1.desc" "$work/$1" >/dev/null
  # The chunk files the stream was made from are not read again.
  rm -f "$work/c1" "$work/c2"
  cat "$work/$1/stream" >/dev/null
}
make_archive old "$rows" " versions=0:$rows"
make_archive new "$rows" ""
make_archive one 1 ""
cat >"$work/cmd" <<'EOF'
database src;
create table alt (i char(12), v varchar(12), d decimal(10,2), e char(5)) in data8;
database dizazevo;
create table alt_t (i char(12), v varchar(12), d decimal(10,2), e char(5));
insert into dizazevo:alt_t select * from src:alt where d > 99999999;
restore to current with no log;
EOF

now() { date +%s.%N; }
# extract_round ARCHIVE: the seconds of one morvist run on a fresh listener.
extract_round() {
  rm -rf "$work/data" "$work/w" "$work/msg.log"
  mkdir -p "$work/data" "$work/w"
  printf 'MV_STORAGE %s\nMV_TAPEDEV STDIO\nMV_TAPEBLK 64\nMV_MSGPATH %s\n' "$work/w" "$work/msg.log" >"$work/mv.cfg"
  start_listener -D "$work/data"
  local t0 t1 cpu
  if [ "${TRV_BENCH_CALLGRIND:-0}" = 1 ]; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$bin/morvist" -tsv -f "$work/cmd" -C "$work/mv.cfg" <"$work/$1/stream" >"$work/restore.txt" 2>&1 || true
    stop_listener
    check_round "$1"
    echo "$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/restore.txt") 0"
    return
  fi
  t0=$(now)
  /usr/bin/time -o "$work/cpu" -f '%U %S' \
    "$bin/morvist" -tsv -f "$work/cmd" -C "$work/mv.cfg" <"$work/$1/stream" >"$work/restore.txt" 2>&1 || true
  t1=$(now)
  cpu=$(awk '{print $1 + $2}' "$work/cpu")
  stop_listener
  check_round "$1"
  echo "$(echo "$t1 - $t0" | bc) $cpu"
}
# check_round ARCHIVE: exits unless the run ended as expected.
check_round() {
  grep -q "LOADED: dizazevo:alt_t produced 0 rows." "$work/restore.txt" ||
    { echo "the extraction of $1 did not end as expected:" >&2; grep "LOADED\|ERROR" "$work/restore.txt" >&2; exit 1; }
  if grep -q "ERROR" "$work/restore.txt"; then
    echo "the extraction of $1 reported errors:" >&2; grep "ERROR" "$work/restore.txt" | head >&2; exit 1
  fi
}

if [ "${TRV_BENCH_CALLGRIND:-0}" = 1 ]; then
  for i in $(seq 1 "$rounds"); do
    read -r o _ <<<"$(extract_round old)"
    read -r n _ <<<"$(extract_round new)"
    read -r f _ <<<"$(extract_round one)"
    printf 'round %d: version 0 %d instructions, newest %d, ratio %.3f; one row %d, ratio less it %.3f\n' "$i" "$o" \
      "$n" "$(echo "$o / $n" | bc -l)" "$f" "$(echo "($o - $f) / ($n - $f)" | bc -l)"
  done
  rm -rf "$work"
  exit 0
fi

o_times=()
n_times=()
f_times=()
o_cpus=()
n_cpus=()
f_cpus=()
for i in $(seq 1 "$rounds"); do
  read -r o oc <<<"$(extract_round old)"
  read -r n nc <<<"$(extract_round new)"
  read -r f fc <<<"$(extract_round one)"
  printf 'round %d: version 0 %.3f s (cpu %.2f s), newest %.3f s (cpu %.2f s), one row %.3f s (cpu %.2f s)\n' \
    "$i" "$o" "$oc" "$n" "$nc" "$f" "$fc"
  o_times+=("$o")
  n_times+=("$n")
  f_times+=("$f")
  o_cpus+=("$oc")
  n_cpus+=("$nc")
  f_cpus+=("$fc")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1]}'; }
# ratio A B: A / B, or - when B is not above 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.3f", a / b; else printf "-"}'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a - b}'; }
read -r om omin <<<"$(stats "${o_times[@]}")"
read -r nm nmin <<<"$(stats "${n_times[@]}")"
read -r fm fmin <<<"$(stats "${f_times[@]}")"
printf 'median: version 0 %.3f s, newest %.3f s, ratio %s\n' "$om" "$nm" "$(ratio "$om" "$nm")"
printf 'minimum: version 0 %.3f s, newest %.3f s, ratio %s\n' "$omin" "$nmin" "$(ratio "$omin" "$nmin")"
# morvist's processor time (user + system), less moved by other work on
# the machine than the wall time; its resolution is 10 ms.
read -r ocm ocmin <<<"$(stats "${o_cpus[@]}")"
read -r ncm ncmin <<<"$(stats "${n_cpus[@]}")"
read -r fcm fcmin <<<"$(stats "${f_cpus[@]}")"
printf 'cpu median: version 0 %.2f s, newest %.2f s, ratio %s\n' "$ocm" "$ncm" "$(ratio "$ocm" "$ncm")"
printf 'cpu minimum: version 0 %.2f s, newest %.2f s, ratio %s\n' "$ocmin" "$ncmin" "$(ratio "$ocmin" "$ncmin")"
# What every run costs whatever its rows, and the rows' part alone.
printf 'one row: median %.3f s (cpu %.2f s), minimum %.3f s (cpu %.2f s)\n' "$fm" "$fcm" "$fmin" "$fcmin"
printf 'less the one-row run: median ratio %s, cpu median ratio %s\n' \
  "$(ratio "$(less "$om" "$fm")" "$(less "$nm" "$fm")")" "$(ratio "$(less "$ocm" "$fcm")" "$(less "$ncm" "$fcm")")"
rm -rf "$work"
