#!/usr/bin/env bash
# Smart large objects of the table restore against SQLite's own incremental
# BLOB writes: mkarchive makes an archive of a table (k integer, b blob) of
# COUNT rows, each naming a smart large object of SIZE bytes (default 256
# objects of 1 MiB) in a smart-blob space of 4 KB pages that the archive
# carries after the table's space; per round `morvist -f` restores it into
# the test listener over loopback (into dizazevo, which the listener makes) (rows, requests, extents, then every
# object created, written piece by piece and its handle put into its row),
# and bench/sblob_bench_peer writes the same number of objects of the same
# size into a fresh SQLite file in the layout the test listener gives large
# objects, with sqlite3_blob_open and sqlite3_blob_write in pieces of the
# archive's page data (4,068 bytes), one transaction per object. Each round
# starts from empty databases. Prints each round, the median and minimum of
# both sides and the ratio restore / peer.
#   bash bench/sblob_bench.sh [COUNT] [SIZE] [ROUNDS]     # default 256 1048576 3
# BUILD names the build directory (default build, made Release here).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-256}
size=${2:-1048576}
rounds=${3:-3}
. bench/restore_common.sh
bench_build morvist mkarchive testlisten regtool sblob_bench_peer locale_objects csregistry
peer=$(pwd)/$build/bench/sblob_bench_peer
bench_server trv_bench_sb /tmp/trv-sblob-bench

per=$(( (size + 4067) / 4068 ))
pages=$(( per * count ))
hdr=$(( count / 8 + 8 ))
{
  echo "block 65536"
  echo "form stream"
  echo "space 1 name=rootdbs"
  echo "space 2 name=datas"
  echo "space 3 flags=0x8000 name=sbs"
  echo "chunk 1 space=1 units=64 path=c1"
  echo "chunk 2 space=2 units=$(( count / 100 + 64 )) path=c2"
  echo "chunk 3 space=3 units=$(( pages + hdr + 64 )) path=c3"
  echo "partition-partition space=1 chunk=1 page=16 pages=4"
  echo "partition-partition space=2 chunk=2 page=0 pages=4"
  echo "partition-partition space=3 chunk=3 page=0 pages=4"
  echo "table docs space=2 database=src extents=2:8:$(( count / 100 + 8 )) flags=4"
  echo "column docs k integer"
  echo "column docs b blob"
  echo "table LO_hdr_partn space=3 database=sbs extents=3:4:$hdr"
  echo "sblob chunk=3 extents=$(( hdr + 8 )):$pages"
  for k in $(seq 1 "$count"); do echo "row docs $k|\\N"; done
  for k in $(seq 1 "$count"); do echo "lo docs row=$k column=b bytes=$size seed=$k"; done
} >"$work/a.desc"
"$bin/mkarchive" make "$work/a.desc" "$work/out"
cat >"$work/cmd" <<'EOF2'
database src;
create table docs (k integer, b blob) in datas put b in (sbs);
database dizazevo;
create table docs_t (k integer, b blob);
insert into dizazevo:docs_t select * from src:docs;
restore to current with no log;
EOF2

now() { date +%s.%N; }
restore_round() {
  rm -rf "$work/data" "$work/w" "$work/msg.log"
  mkdir -p "$work/data" "$work/w"
  printf 'MV_STORAGE %s\nMV_TAPEDEV STDIO\nMV_TAPEBLK 64\nMV_MSGPATH %s\n' "$work/w" "$work/msg.log" >"$work/mv.cfg"
  start_listener -D "$work/data" -b sbs1
  local t0 t1
  t0=$(now)
  "$bin/morvist" -tsv -f "$work/cmd" -C "$work/mv.cfg" <"$work/out/stream" >"$work/restore.txt" 2>&1 || true
  t1=$(now)
  stop_listener
  grep -q "LOADED: dizazevo:docs_t produced $count rows." "$work/restore.txt" ||
    { echo "the restore did not load $count rows:" >&2; grep "LOADED\|ERROR" "$work/restore.txt" >&2; exit 1; }
  if grep -q "ERROR" "$work/msg.log"; then
    echo "the restore reported errors:" >&2; grep "ERROR" "$work/msg.log" | head >&2; exit 1
  fi
  echo "$t1 - $t0" | bc
}

r_times=()
p_times=()
for i in $(seq 1 "$rounds"); do
  r=$(restore_round)
  p=$("$peer" "$work/peer.db" "$count" "$size" 4068)
  rm -f "$work/peer.db"*
  printf 'round %d: restore %.2f s, peer %.2f s\n' "$i" "$r" "$p"
  r_times+=("$r")
  p_times+=("$p")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1]}'; }
read -r rm rmin <<<"$(stats "${r_times[@]}")"
read -r pm pmin <<<"$(stats "${p_times[@]}")"
printf 'median: restore %.2f s, peer %.2f s, ratio %.2f\n' "$rm" "$pm" "$(echo "$rm / $pm" | bc -l)"
printf 'minimum: restore %.2f s, peer %.2f s, ratio %.2f\n' "$rmin" "$pmin" "$(echo "$rmin / $pmin" | bc -l)"
rm -rf "$work"
