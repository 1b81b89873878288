#!/usr/bin/env bash
# The unload of a table into a delimited external file against the sqlite3
# shell writing the same rows: mkarchive makes an archive of one table of
# ROWS generated rows (i integer, c char(8), v varchar(12), d decimal(10,2))
# in an 8 KB space. Once, untimed, `morvist -f` restores it into the test
# listener (dizazevo:gen_t), whose database file is kept as the peer's input.
# Per round `morvist -f` unloads the archive into a delimited external file
# (CREATE EXTERNAL TABLE ... USING (file, DELIMITED); the test listener only
# holds the temporary table that describes it), and the sqlite3 shell writes
# the same rows from the kept database file in its list mode (separator '|')
# to a file. Each round starts the restore from an empty listener and both
# sides from absent output files; both files must hold ROWS lines. Prints
# each round, the median and minimum of both sides and the ratio
# unload / sqlite3, for the wall time and for each side's processor time.
#   bash bench/external_bench.sh [ROWS] [ROUNDS]     # default 1000000, 3
# BUILD names the build directory (default build, made Release here);
# TRV_BENCH_PREBUILT=1 takes it as it is. SQLITE3 names the shell (default
# sqlite3 on PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
rounds=${2:-3}
shell=${SQLITE3:-sqlite3}
command -v "$shell" >/dev/null || { echo "no sqlite3 shell ($shell)" >&2; exit 1; }
. bench/restore_common.sh
bench_build morvist mkarchive testlisten regtool locale_objects csregistry
bench_server trv_bench_ext /tmp/trv-external-bench

pages=$(( rows / 150 + 16 ))
{
  echo "block 65536"
  echo "form stream"
  echo "space 1 name=rootdbs"
  echo "space 2 pagesize=8192 name=data8"
  echo "chunk 1 space=1 units=64 path=c1"
  echo "chunk 2 space=2 units=$(( 2 * pages + 32 )) path=c2"
  echo "partition-partition space=1 chunk=1 page=16 pages=4"
  echo "partition-partition space=2 chunk=2 page=0 pages=4"
  echo "table gen space=2 database=src extents=2:16:$pages flags=2"
  echo "column gen i integer"
  echo "column gen c char(8)"
  echo "column gen v varchar(12)"
  echo "column gen d decimal(10,2)"
  echo "rows gen count=$rows"
} >"$work/a.desc"
"$bin/mkarchive" make "$work/a.desc" "$work/out" >/dev/null
cat "$work/out/stream" >/dev/null
cols="(i integer, c char(8), v varchar(12), d decimal(10,2))"
cat >"$work/load.cmd" <<EOF
set commit to 1000;
database src;
create table gen $cols in data8;
database dizazevo;
create table gen_t $cols;
insert into dizazevo:gen_t select * from src:gen;
restore to current with no log;
EOF
cat >"$work/unload.cmd" <<EOF
database src;
create table gen $cols in data8;
database dizazevo;
create external table gen_x $cols using ('$work/gen.unl', delimited);
insert into gen_x select * from src:gen;
restore to current with no log;
EOF

now() { date +%s.%N; }
# run_morvist CMD TARGET: the seconds of one morvist run on a fresh listener;
# its database directory stays in $work/data.
run_morvist() {
  rm -rf "$work/data" "$work/w" "$work/msg.log"
  mkdir -p "$work/data" "$work/w"
  printf 'MV_STORAGE %s\nMV_TAPEDEV STDIO\nMV_TAPEBLK 64\nMV_MSGPATH %s\n' "$work/w" "$work/msg.log" >"$work/mv.cfg"
  start_listener -D "$work/data"
  local t0 t1 cpu
  t0=$(now)
  /usr/bin/time -o "$work/cpu" -f '%U %S' \
    "$bin/morvist" -tsv -f "$work/$1" -C "$work/mv.cfg" <"$work/out/stream" >"$work/restore.txt" 2>&1 || true
  t1=$(now)
  cpu=$(awk '{print $1 + $2}' "$work/cpu")
  stop_listener
  grep -q "LOADED: dizazevo:$2 produced $rows rows." "$work/restore.txt" ||
    { echo "morvist did not load $rows rows into $2:" >&2; grep "LOADED\|ERROR" "$work/restore.txt" >&2; exit 1; }
  echo "$(echo "$t1 - $t0" | bc) $cpu"
}
lines() { wc -l <"$1" | tr -d ' '; }

# The peer's input: the rows as the test listener keeps them.
run_morvist load.cmd gen_t >/dev/null
# The listener's last commits may still lie in the database's write-ahead
# log: folded into the file before it is moved alone.
"$shell" "$work/data/dizazevo.db" 'pragma wal_checkpoint(truncate);' >/dev/null
mv "$work/data/dizazevo.db" "$work/peer.db"
[ "$("$shell" "$work/peer.db" 'select count(*) from gen_t')" = "$rows" ] ||
  { echo "the peer's database does not hold $rows rows" >&2; exit 1; }
cat "$work/peer.db" >/dev/null

u_times=()
p_times=()
u_cpus=()
p_cpus=()
for i in $(seq 1 "$rounds"); do
  rm -f "$work/gen.unl"
  read -r u uc <<<"$(run_morvist unload.cmd gen_x)"
  [ "$(lines "$work/gen.unl")" = "$rows" ] || { echo "the external file does not hold $rows lines" >&2; exit 1; }
  rm -f "$work/peer.unl"
  t0=$(now)
  /usr/bin/time -o "$work/cpu" -f '%U %S' \
    "$shell" -list -separator '|' "$work/peer.db" 'select * from gen_t' >"$work/peer.unl"
  t1=$(now)
  p=$(echo "$t1 - $t0" | bc)
  pc=$(awk '{print $1 + $2}' "$work/cpu")
  [ "$(lines "$work/peer.unl")" = "$rows" ] || { echo "the sqlite3 shell's file does not hold $rows lines" >&2; exit 1; }
  printf 'round %d: unload %.2f s (cpu %.2f s), sqlite3 %.2f s (cpu %.2f s)\n' "$i" "$u" "$uc" "$p" "$pc"
  u_times+=("$u")
  p_times+=("$p")
  u_cpus+=("$uc")
  p_cpus+=("$pc")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1]}'; }
read -r um umin <<<"$(stats "${u_times[@]}")"
read -r pm pmin <<<"$(stats "${p_times[@]}")"
printf 'median: unload %.2f s, sqlite3 %.2f s, ratio %.2f\n' "$um" "$pm" "$(echo "$um / $pm" | bc -l)"
printf 'minimum: unload %.2f s, sqlite3 %.2f s, ratio %.2f\n' "$umin" "$pmin" "$(echo "$umin / $pmin" | bc -l)"
# Each side's processor time (user + system; morvist's without the test
# listener's), less moved by other work on the machine than the wall time.
read -r ucm ucmin <<<"$(stats "${u_cpus[@]}")"
read -r pcm pcmin <<<"$(stats "${p_cpus[@]}")"
printf 'cpu median: unload %.2f s, sqlite3 %.2f s, ratio %.2f\n' "$ucm" "$pcm" "$(echo "$ucm / $pcm" | bc -l)"
printf 'cpu minimum: unload %.2f s, sqlite3 %.2f s, ratio %.2f\n' "$ucmin" "$pcmin" "$(echo "$ucmin / $pcmin" | bc -l)"
rm -rf "$work"
