#!/usr/bin/env bash
# The logical-log applier against two peers. mkworkload writes a workload of
# CHANGES logged row changes over 10 tables (half inserts, three tenths
# updates, a fifth deletes, transactions of 10, all committed after the
# archive checkpoint) with 2,000 archived rows a table; mkarchive makes the
# archive and the log files. Once: `morvist -l phys` restores the tables
# into the test listener (timed) and `morvist -l stage` stages the logs
# (timed). Then per round, each side starting from a copy of the same
# restored and staged database files:
#   ours  `morvist -l apply` into the test listener;
#   (a)   bench/apply_bench_sqlite: the same changes with SQLite's C API
#         in-process on the copy (prepared INSERT, DELETE and UPDATE by the
#         tracking columns, the same transactions, WAL, synchronous NORMAL);
#   (b)   bench/apply_bench_rt: the bare round trips, the same target
#         statements prepared once and executed one by one by our client
#         over loopback to the test listener, in the same transactions,
#         without the work database;
#   floor bench/apply_bench_rt floor: (b) plus what the applier's
#         statements prescribe around the target statements (the next
#         transactions from mvu_control, the array fetch of each
#         transaction's staged records with their images, the read-back of
#         each partial update's old row, the removal of the transaction's
#         control row and staged rows with its COMMIT), with the applier's
#         texts and reply deferral: the least any applier of the staged
#         records does through this server, without decoding a record.
# After each round the targets' rows of the four (and the generator's
# prediction) are compared: counts and a checksum through sqlite3. Prints
# each round, the median and minimum of every side, the ratios ours / (b)
# and ours / (a), (b) / (a), and the floor's against (a) and ours.
# The listener runs with --log-blocks: its per-request log lines go out in
# blocks, not in a write before each reply (docs/testlisten.md).
#   bash bench/apply_bench.sh [CHANGES] [ROUNDS]     # default 1000000, 3
# BUILD names the build directory (default build, made Release here).
set -euo pipefail
cd "$(dirname "$0")/.."
changes=${1:-1000000}
rounds=${2:-3}
. bench/restore_common.sh
bench_build morvist mkarchive mkworkload testlisten regtool apply_bench_sqlite apply_bench_rt locale_objects csregistry msg_catalogs sqlstate_maps
peer_a=$(pwd)/$build/bench/apply_bench_sqlite
peer_b=$(pwd)/$build/bench/apply_bench_rt
bench_server trv_bench_la /tmp/trv-apply-bench
export TZ=UTC QRV_SARNEL_FILE_PREFIX=alpha_0

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

"$bin/mkworkload" --bench --tables 10 --rows 2000 --changes "$changes" --per-tx 10 --per-log 200000 \
  --target-db dizazevo "$work" >/dev/null
"$bin/mkarchive" make "$work/a.desc" "$work/out"
# The archive and the log files are read from mkarchive's directory.
printf 'MV_STORAGE %s\nMV_TAPEDEV %s\nMV_TAPEBLK 32\nMV_LTAPEDEV %s\nMV_LTAPEBLK 32\nMV_MSGPATH %s\n' \
  "$work/w" "$work/out" "$work/out" "$work/msg.log" >"$work/mv.cfg"

morvist() { # mode
  "$bin/morvist" -tsv -f "$work/cmd" -l "$1" -C "$work/mv.cfg" </dev/null >"$work/$1.txt" 2>&1 ||
    { echo "morvist -l $1 failed:" >&2; grep "ERROR\|CRITICAL" "$work/$1.txt" "$work/msg.log" | head >&2; exit 1; }
}
# Rows of every target, in key order, and their checksum.
sum_of() { # database file
  local t cols out=
  for t in $(seq 1 10); do
    sqlite3 -separator '|' -nullvalue '\N' "$1" "select k, c, n, d, b from w${t}_t order by k"
  done | md5sum | cut -d' ' -f1
}
expected_sum() {
  local t
  for t in $(seq 1 10); do cat "$work/expected.w${t}_t"; done | md5sum | cut -d' ' -f1
}
rows_of() { # database file
  local t n=0
  for t in $(seq 1 10); do n=$(( n + $(sqlite3 "$1" "select count(*) from w${t}_t") )); done
  echo "$n"
}

mkdir -p "$work/w" "$work/restored"
start_listener -D "$work/restored" --log-blocks
t0=$(now)
morvist phys
t1=$(now)
morvist stage
t2=$(now)
stop_listener
cp -a "$work/w" "$work/w.staged"
printf 'restore (-l phys) %.2f s, staging (-l stage) %.2f s, %s records\n' "$(elapsed "$t0" "$t1")" \
  "$(elapsed "$t1" "$t2")" "$(wc -l <"$work/out/logrecords")"
want=$(expected_sum)

o_times=() a_times=() b_times=() f_times=()
for i in $(seq 1 "$rounds"); do
  # Ours.
  rm -rf "$work/data" "$work/w"
  cp -a "$work/restored" "$work/data"
  cp -a "$work/w.staged" "$work/w"
  start_listener -D "$work/data" --log-blocks
  t0=$(now)
  morvist apply
  t1=$(now)
  stop_listener
  o=$(elapsed "$t0" "$t1")
  o_sum=$(sum_of "$work/data/dizazevo.db")
  o_rows=$(rows_of "$work/data/dizazevo.db")
  # (a) SQLite direct.
  rm -rf "$work/data"
  cp -a "$work/restored" "$work/data"
  a=$("$peer_a" "$work/data/dizazevo.db" "$work/changes")
  a_sum=$(sum_of "$work/data/dizazevo.db")
  a_rows=$(rows_of "$work/data/dizazevo.db")
  # (b) Bare round trips.
  rm -rf "$work/data"
  cp -a "$work/restored" "$work/data"
  start_listener -D "$work/data" --log-blocks
  b=$("$peer_b" "$server" dizazevo "$work/data/dizazevo.db" "$work/changes")
  stop_listener
  b_sum=$(sum_of "$work/data/dizazevo.db")
  b_rows=$(rows_of "$work/data/dizazevo.db")
  # The floor: (b) with the work database's prescribed reads and removals.
  rm -rf "$work/data"
  cp -a "$work/restored" "$work/data"
  start_listener -D "$work/data" --log-blocks
  f=$("$peer_b" "$server" dizazevo "$work/data/dizazevo.db" "$work/changes" floor)
  stop_listener
  f_sum=$(sum_of "$work/data/dizazevo.db")
  f_rows=$(rows_of "$work/data/dizazevo.db")
  same=same
  [ "$o_sum" = "$want" ] && [ "$a_sum" = "$want" ] && [ "$b_sum" = "$want" ] && [ "$f_sum" = "$want" ] ||
    same="DIFFERENT (ours $o_sum, a $a_sum, b $b_sum, floor $f_sum, expected $want)"
  printf 'round %d: apply %.2f s, (a) SQLite %.2f s, (b) round trips %.2f s, floor %.2f s; rows %s %s %s %s, %s\n' \
    "$i" "$o" "$a" "$b" "$f" "$o_rows" "$a_rows" "$b_rows" "$f_rows" "$same"
  o_times+=("$o")
  a_times+=("$a")
  b_times+=("$b")
  f_times+=("$f")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1]}'; }
read -r om omin <<<"$(stats "${o_times[@]}")"
read -r am amin <<<"$(stats "${a_times[@]}")"
read -r bm bmin <<<"$(stats "${b_times[@]}")"
read -r fm fmin <<<"$(stats "${f_times[@]}")"
printf 'median: apply %.2f s, (a) %.2f s, (b) %.2f s; apply/(b) %.2f (target 1.5), apply/(a) %.2f (target 10), (b)/(a) %.2f\n' \
  "$om" "$am" "$bm" "$(echo "$om / $bm" | bc -l)" "$(echo "$om / $am" | bc -l)" "$(echo "$bm / $am" | bc -l)"
printf 'minimum: apply %.2f s, (a) %.2f s, (b) %.2f s; apply/(b) %.2f, apply/(a) %.2f, (b)/(a) %.2f\n' \
  "$omin" "$amin" "$bmin" "$(echo "$omin / $bmin" | bc -l)" "$(echo "$omin / $amin" | bc -l)" \
  "$(echo "$bmin / $amin" | bc -l)"
printf 'floor: median %.2f s, minimum %.2f s; floor/(a) %.2f and %.2f beside apply/(a)'"'"'s target 10; apply/floor %.2f and %.2f\n' \
  "$fm" "$fmin" "$(echo "$fm / $am" | bc -l)" "$(echo "$fmin / $amin" | bc -l)" "$(echo "$om / $fm" | bc -l)" \
  "$(echo "$omin / $fmin" | bc -l)"
rm -rf "$work"
