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
#   bash bench/ipa_bench.sh [ROWS] [ROUNDS]     # default 1000000, 3
# BUILD names the build directory (default build, made Release here);
# TRV_BENCH_PREBUILT=1 takes it as it is. TRV_BENCH_CALLGRIND=1 runs each
# extraction under valgrind's callgrind instead and prints the instructions
# morvist executed (start-up included), a count the machine's load moves
# far less than the clock.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
rounds=${2:-3}
. bench/restore_common.sh
bench_build morvist mkarchive testlisten regtool locale_objects csregistry
bench_server trv_bench_ipa /tmp/trv-ipa-bench

# About 150 rows fit an 8 KB page in either form; room to spare.
pages=$(( rows / 100 + 16 ))
# make_archive NAME VERSIONS: the altered table, its generated rows under
# the versions given ("" for the newest).
make_archive() {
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
    echo "rows alt count=$rows$2"
  } >"$work/$1.desc"
  "$bin/mkarchive" make "$work/$1.desc" "$work/$1" >/dev/null
  cat "$work/$1/stream" >/dev/null
}
make_archive old " versions=0:$rows"
make_archive new ""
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
    printf 'round %d: version 0 %d instructions, newest %d, ratio %.3f\n' "$i" "$o" "$n" "$(echo "$o / $n" | bc -l)"
  done
  rm -rf "$work"
  exit 0
fi

o_times=()
n_times=()
o_cpus=()
n_cpus=()
for i in $(seq 1 "$rounds"); do
  read -r o oc <<<"$(extract_round old)"
  read -r n nc <<<"$(extract_round new)"
  printf 'round %d: version 0 %.2f s (cpu %.2f s), newest %.2f s (cpu %.2f s)\n' "$i" "$o" "$oc" "$n" "$nc"
  o_times+=("$o")
  n_times+=("$n")
  o_cpus+=("$oc")
  n_cpus+=("$nc")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1]}'; }
read -r om omin <<<"$(stats "${o_times[@]}")"
read -r nm nmin <<<"$(stats "${n_times[@]}")"
printf 'median: version 0 %.2f s, newest %.2f s, ratio %.2f\n' "$om" "$nm" "$(echo "$om / $nm" | bc -l)"
printf 'minimum: version 0 %.2f s, newest %.2f s, ratio %.2f\n' "$omin" "$nmin" "$(echo "$omin / $nmin" | bc -l)"
# morvist's processor time (user + system), less moved by other work on
# the machine than the wall time; its resolution is 10 ms.
read -r ocm ocmin <<<"$(stats "${o_cpus[@]}")"
read -r ncm ncmin <<<"$(stats "${n_cpus[@]}")"
printf 'cpu median: version 0 %.2f s, newest %.2f s, ratio %.2f\n' "$ocm" "$ncm" "$(echo "$ocm / $ncm" | bc -l)"
printf 'cpu minimum: version 0 %.2f s, newest %.2f s, ratio %.2f\n' "$ocmin" "$ncmin" "$(echo "$ocmin / $ncmin" | bc -l)"
rm -rf "$work"
