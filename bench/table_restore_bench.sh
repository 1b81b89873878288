#!/usr/bin/env bash
# The table restore against SQLite's own load: mkarchive makes an archive of
# one table of ROWS generated rows (i integer, c char(8), v varchar(12),
# d decimal(10,2); each row whole on its page) in an 8 KB space; per round
# `morvist -f` restores it into the test listener over loopback (a commit
# every 1,000 rows: SET COMMIT TO 1000), and bench/sqlite_load_peer loads the
# same rows into a fresh SQLite file through SQLite's C API (one prepared
# INSERT, WAL and synchronous NORMAL as the listener's files, a commit every
# 1,000 rows). Each round starts from empty databases. Prints each round,
# the median and minimum of both sides and the ratio restore / peer, and
# beside them the processor time (user + system) of morvist, of the
# listener during the restore and of the peer. Each round also times the
# floor: the listener alone on the bytes an untimed restore sent it,
# recorded and replayed by bench/insert_replay (below), with its ratio to
# the peer.
# With FORWARD=1 one row in ten is forwarded over remainder pages (the
# work-table path; reported without a target).
# With EXTRACT=1 the archive holds the same table and an unselected table of
# empty data pages that bring it past 1 GiB; the restore's filter keeps no row
# (i > 2147483000: every row found, assembled, decoded and evaluated, none sent), and each
# round times it against dd reading the same archive in the archive's block
# size (64 KB) from the page cache. Prints the ratio restore / dd. Each
# round also times the same command on an archive of one row of the table
# (no unselected table): what a run costs whatever its pages and rows
# (morvist's start, its connection to the listener, the name interface and
# the target's creation, the archive's control pages); it is printed, with
# the ratio of the restore less it to dd, beside the whole ratio, and each
# run's processor time (user + system) beside its clock time.
#   bash bench/table_restore_bench.sh [ROWS] [ROUNDS]     # default 1000000, 3
# (with FORWARD=1 use fewer rows, say 100000: each forwarded row takes two
# pages of its own)
# BUILD names the build directory (default build, made Release here).
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
rounds=${2:-3}
. bench/restore_common.sh
bench_build morvist mkarchive testlisten regtool sqlite_load_peer locale_objects csregistry insert_replay
peer=$(pwd)/$build/bench/sqlite_load_peer
replay=$(pwd)/$build/bench/insert_replay
bench_server trv_bench_tr /tmp/trv-table-restore-bench

# About 160 rows of 36 bytes fit a page of 8 KB; a forwarded row's two
# pieces take pages of their own.
pages=$(( rows / 150 + 16 ))
[ "${FORWARD:-0}" = 1 ] && pages=$(( pages + rows / 5 ))
extract=${EXTRACT:-0}
# 1 GiB of 8 KB pages, less the selected table's.
fill=$(( 131072 + 256 - pages ))
[ "$fill" -lt 16 ] && fill=16
# describe ROWS EXTRACT PAGES: the archive's description, the selected
# table's extent PAGES long (the unselected table only with EXTRACT 1).
describe() {
  local rows=$1 extract=$2 pages=$3 gs=2 fs=3
  # With EXTRACT=1 the unselected table's space comes first, so the scan
  # reads through all of it before it reaches the selected table.
  [ "$extract" = 1 ] && gs=3 fs=2
  {
    echo "block 65536"
    echo "form stream"
    echo "space 1 name=rootdbs"
    echo "space $gs pagesize=8192 name=data8"
    if [ "$extract" = 1 ]; then
      echo "space $fs pagesize=8192 name=fill8"
    fi
    echo "chunk 1 space=1 units=64 path=c1"
    echo "chunk $gs space=$gs units=$(( 2 * pages + 32 )) path=c$gs"
    if [ "$extract" = 1 ]; then
      echo "chunk $fs space=$fs units=$(( 2 * fill + 32 )) path=c$fs"
      echo "partition-partition space=$fs chunk=$fs page=0 pages=4"
    fi
    echo "partition-partition space=1 chunk=1 page=16 pages=4"
    echo "partition-partition space=$gs chunk=$gs page=0 pages=4"
    echo "table gen space=$gs database=src extents=$gs:16:$pages flags=2"
    echo "column gen i integer"
    echo "column gen c char(8)"
    echo "column gen v varchar(12)"
    echo "column gen d decimal(10,2)"
    echo "rows gen count=$rows"
    if [ "$extract" = 1 ]; then
      echo "table fill space=$fs database=src extents=$fs:16:$fill flags=2"
      echo "column fill i integer"
      echo "column fill c char(8)"
      echo "rows fill count=1000"
    fi
    if [ "${FORWARD:-0}" = 1 ]; then
      for r in $(seq 10 10 "$rows"); do echo "forward gen row=$r pieces=2"; done
    fi
  }
}
describe "$rows" "$extract" "$pages" >"$work/a.desc"
"$bin/mkarchive" make "$work/a.desc" "$work/out"
if [ "$extract" = 1 ]; then
  describe 1 0 16 >"$work/one.desc"
  "$bin/mkarchive" make "$work/one.desc" "$work/one"
fi
cat >"$work/cmd" <<'EOF'
set commit to 1000;
database src;
create table gen (i integer, c char(8), v varchar(12), d decimal(10,2)) in data8;
database dizazevo;
create table gen_t (i integer, c char(8), v varchar(12), d decimal(10,2));
insert into dizazevo:gen_t select * from src:gen;
restore to current with no log;
EOF
expect=$rows
if [ "$extract" = 1 ]; then
  sed -i 's/select \* from src:gen;/select * from src:gen where i > 2147483000;/' "$work/cmd"
  expect=0
  size=$(stat -c %s "$work/out/stream")
  [ "$size" -ge $(( 1 << 30 )) ] || { echo "the archive holds only $size bytes" >&2; exit 1; }
  cat "$work/out/stream" >/dev/null
fi

now() { date +%s.%N; }
# server_cpu: the listener's processor seconds so far (user + system, from
# /proc; 0 when it cannot be read).
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); print ($12 + $13) / hz}' "/proc/$TL_PID/stat" 2>/dev/null || echo 0
}
# restore_round ARCHIVE ROWS: one morvist run over ARCHIVE's stream on a fresh
# listener, which must load ROWS rows: its seconds, its processor seconds and
# the listener's processor seconds during it.
restore_round() {
  rm -rf "$work/data" "$work/w" "$work/msg.log"
  mkdir -p "$work/data" "$work/w"
  printf 'MV_STORAGE %s\nMV_TAPEDEV STDIO\nMV_TAPEBLK 64\nMV_MSGPATH %s\n' "$work/w" "$work/msg.log" >"$work/mv.cfg"
  start_listener -D "$work/data"
  local t0 t1
  t0=$(now)
  /usr/bin/time -o "$work/cpu" -f '%U %S' \
    "$bin/morvist" -tsv -f "$work/cmd" -C "$work/mv.cfg" <"$work/$1/stream" >"$work/restore.txt" 2>&1 || true
  t1=$(now)
  local sc
  sc=$(server_cpu)
  stop_listener
  grep -q "LOADED: dizazevo:gen_t produced $2 rows." "$work/restore.txt" ||
    { echo "the restore did not load $2 rows:" >&2; grep "LOADED\|ERROR" "$work/restore.txt" >&2; exit 1; }
  echo "$(echo "$t1 - $t0" | bc) $(awk '{print $1 + $2}' "$work/cpu") $sc"
}

# The floor (not with EXTRACT=1): one untimed restore runs through
# insert_replay's recording relay, which keeps every connection's bytes cut
# into turns; each round then sends these turns, in their order and each
# connection on its own, to a fresh listener and reads every answer whole
# before the next turn, as morvist does. The listener does all its work for
# the restore (the name interface, the work tables, the target, every batch
# of rows, the commits); the client does nothing but write bytes it has
# ready. An answer of another length than recorded stops the script.
record_floor() {
  rm -rf "$work/data" "$work/w" "$work/msg.log"
  mkdir -p "$work/data" "$work/w"
  printf 'MV_STORAGE %s\nMV_TAPEDEV STDIO\nMV_TAPEBLK 64\nMV_MSGPATH %s\n' "$work/w" "$work/msg.log" >"$work/mv.cfg"
  start_listener -D "$work/data"
  local line
  coproc REC { exec "$replay" record "$TL_PORT" "$work/turns"; }
  IFS= read -r -t 60 line <&"${REC[0]}" || true
  case $line in
    "insert_replay: relaying on port "*) ;;
    *) echo "the relay did not start" >&2; stop_listener; exit 1 ;;
  esac
  scripts/seed-sqlhosts "$server" "${line##* }" >/dev/null
  "$bin/morvist" -tsv -f "$work/cmd" -C "$work/mv.cfg" <"$work/out/stream" >"$work/restore.txt" 2>&1 || true
  exec {REC[1]}>&-
  wait "$REC_PID" || { echo "the relay failed" >&2; stop_listener; exit 1; }
  scripts/seed-sqlhosts "$server" "$TL_PORT" >/dev/null
  stop_listener
  grep -q "LOADED: dizazevo:gen_t produced $rows rows." "$work/restore.txt" ||
    { echo "the recorded restore did not load $rows rows" >&2; exit 1; }
}
# floor_round: the recorded turns into a fresh listener; their seconds.
floor_round() {
  rm -rf "$work/data"
  mkdir -p "$work/data"
  start_listener -D "$work/data"
  local secs
  secs=$("$replay" replay "$TL_PORT" "$work/turns") || { stop_listener; echo "the replay failed" >&2; exit 1; }
  stop_listener
  # the rows are there (with the sqlite3 shell, when the machine has it)
  if command -v "${SQLITE3:-sqlite3}" >/dev/null; then
    local n
    n=$("${SQLITE3:-sqlite3}" "$work/data/dizazevo.db" "select count(*) from gen_t") || n=
    [ "$n" = "$rows" ] || { echo "the replay loaded ${n:-no} rows, not $rows" >&2; exit 1; }
  fi
  echo "$secs"
}

peer_name=peer
[ "$extract" = 1 ] && peer_name=dd
[ "$extract" = 1 ] || record_floor
r_times=()
p_times=()
f_times=()
r_cpus=()
s_cpus=()
p_cpus=()
f_cpus=()
for i in $(seq 1 "$rounds"); do
  read -r r rc sc <<<"$(restore_round out "$expect")"
  if [ "$extract" = 1 ]; then
    t0=$(now)
    /usr/bin/time -o "$work/cpu" -f '%U %S' dd if="$work/out/stream" of=/dev/null bs=65536 status=none
    t1=$(now)
    p=$(echo "$t1 - $t0" | bc)
    pc=$(awk '{print $1 + $2}' "$work/cpu")
    read -r f fc _ <<<"$(restore_round one 0)"
    printf 'round %d: restore %.3f s (cpu %.2f s), dd %.3f s (cpu %.2f s), one row %.3f s (cpu %.2f s)\n' \
      "$i" "$r" "$rc" "$p" "$pc" "$f" "$fc"
    f_times+=("$f")
    f_cpus+=("$fc")
    p_cpus+=("$pc")
  else
    p=$(/usr/bin/time -o "$work/cpu" -f '%U %S' "$peer" "$work/peer.db" "$rows" 1000)
    pc=$(awk '{print $1 + $2}' "$work/cpu")
    rm -f "$work/peer.db"*
    f=$(floor_round)
    f_times+=("$f")
    printf 'round %d: restore %.2f s, %s %.2f s, floor %.2f s; cpu: morvist %.2f s, server %.2f s, peer %.2f s\n' \
      "$i" "$r" "$peer_name" "$p" "$f" "$rc" "$sc" "$pc"
    s_cpus+=("$sc")
    p_cpus+=("$pc")
  fi
  r_times+=("$r")
  p_times+=("$p")
  r_cpus+=("$rc")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1]}'; }
# ratio A B: A / B, or - when B is not above 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "-"}'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a - b}'; }
read -r rm rmin <<<"$(stats "${r_times[@]}")"
read -r pm pmin <<<"$(stats "${p_times[@]}")"
if [ "$extract" != 1 ]; then
  printf 'median: restore %.2f s, %s %.2f s, ratio %s\n' "$rm" "$peer_name" "$pm" "$(ratio "$rm" "$pm")"
  printf 'minimum: restore %.2f s, %s %.2f s, ratio %s\n' "$rmin" "$peer_name" "$pmin" "$(ratio "$rmin" "$pmin")"
  read -r fm fmin <<<"$(stats "${f_times[@]}")"
  printf 'floor (the listener alone on the recorded bytes): median %.2f s, ratio %s; minimum %.2f s, ratio %s\n' \
    "$fm" "$(ratio "$fm" "$pm")" "$fmin" "$(ratio "$fmin" "$pmin")"
  # Processor time (user + system; 10 ms resolution): morvist and the
  # listener together against the peer.
  both=()
  for k in "${!r_cpus[@]}"; do both+=("$(awk -v a="${r_cpus[$k]}" -v b="${s_cpus[$k]}" 'BEGIN {print a + b}')"); done
  read -r bm bmin <<<"$(stats "${both[@]}")"
  read -r pcm pcmin <<<"$(stats "${p_cpus[@]}")"
  printf 'cpu median: morvist + server %.2f s, peer %.2f s, ratio %s\n' "$bm" "$pcm" "$(ratio "$bm" "$pcm")"
  printf 'cpu minimum: morvist + server %.2f s, peer %.2f s, ratio %s\n' "$bmin" "$pcmin" "$(ratio "$bmin" "$pcmin")"
  rm -rf "$work"
  exit 0
fi
read -r fm fmin <<<"$(stats "${f_times[@]}")"
read -r rcm rcmin <<<"$(stats "${r_cpus[@]}")"
read -r pcm pcmin <<<"$(stats "${p_cpus[@]}")"
read -r fcm fcmin <<<"$(stats "${f_cpus[@]}")"
# The whole runs (the target's ratio), and the restore less what a run of
# one row costs (start, connection, name interface, target, control pages).
printf 'median: restore %.3f s, dd %.3f s, ratio %s; one row %.3f s, ratio less it %s\n' \
  "$rm" "$pm" "$(ratio "$rm" "$pm")" "$fm" "$(ratio "$(less "$rm" "$fm")" "$pm")"
printf 'minimum: restore %.3f s, dd %.3f s, ratio %s; one row %.3f s, ratio less it %s\n' \
  "$rmin" "$pmin" "$(ratio "$rmin" "$pmin")" "$fmin" "$(ratio "$(less "$rmin" "$fmin")" "$pmin")"
# Processor time (user + system), less moved by other work on the machine
# than the clock; its resolution is 10 ms.
printf 'cpu median: restore %.2f s, dd %.2f s, ratio %s; one row %.2f s, ratio less it %s\n' \
  "$rcm" "$pcm" "$(ratio "$rcm" "$pcm")" "$fcm" "$(ratio "$(less "$rcm" "$fcm")" "$pcm")"
printf 'cpu minimum: restore %.2f s, dd %.2f s, ratio %s; one row %.2f s, ratio less it %s\n' \
  "$rcmin" "$pcmin" "$(ratio "$rcmin" "$pcmin")" "$fcmin" "$(ratio "$(less "$rcmin" "$fcmin")" "$pcmin")"
rm -rf "$work"
