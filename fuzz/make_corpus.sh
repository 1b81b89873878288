#!/usr/bin/env bash
# Makes the seed corpus of every harness from the files the build staged and
# the makers produce: locale objects, conversion objects and the code-set
# registry of the product directory, hives written by regtool, a restore
# point written by mkrestorepoint, connect requests and replies written by
# pfseeds, hand-over pools written by alseeds, row dictionaries written by
# rowdictseeds, SQLI byte streams written by sqliseeds, collection images written
# by collseeds, and small texts.
#   make_corpus.sh PRODUCT_DIR OUT_DIR RESTORE_WORK_DIR
set -euo pipefail
product=$1
out=$2
work=$3
bin=$product/bin
rm -rf "$out"
mkdir -p "$out"
# One folder per harness of this directory (fuzz_<name>.cpp).
for f in "$(dirname "$0")"/fuzz_*.cpp; do
  h=$(basename "$f" .cpp)
  h=${h#fuzz_}
  mkdir -p "$out/$h"
done

# Code sets by index, as fuzz_codeset.h orders them.
nums=(0333 04e4 e01c e006 e01d)
# The byte that makes the harnesses pick target t after source s.
pick() { printf "\\x$(printf %02x $(( ( $2 - $1 - 1 + 5 ) % 5 )))"; }

# Locale objects, whole (category byte 0) and by category.
i=0
for f in $(find "$product/roz/lc11" -name '*.lco' | sort); do
  { printf '\x00'; cat "$f"; } >"$out/locale_object/whole_$i"
  { printf '\x01'; cat "$f"; } >"$out/locale_object/ctype_$i"
  { printf '\x05'; cat "$f"; } >"$out/locale_object/time_$i"
  # The tables of the object's sections, for the table reader.
  awk '/^### /{n++; next} n>0 {print > (out "/mbtable/lco_" i "_" n)}' out="$out" i="$i" "$f"
  i=$((i + 1))
done

# Conversion objects of every ordered pair, with the pair's selector bytes.
for s in 0 1 2 3 4; do
  for t in 0 1 2 3 4; do
    [ "$s" = "$t" ] && continue
    f=$product/roz/cv9/${nums[$s]}${nums[$t]}.cvo
    [ -f "$f" ] || continue
    { printf "\\x$(printf %02x $s)"; pick "$s" "$t"; cat "$f"; } >"$out/cvo/${nums[$s]}${nums[$t]}"
    tail -n +9 "$f" >"$out/mbtable/cvo_${nums[$s]}${nums[$t]}"
  done
done

# Texts in each code set, for conversion and the character routines.
texts=(
  'plain ASCII text, 0123456789 !"#$%&'"'"'()*+,-./'
  $'Latin-1: caf\xe9 na\xefve \xc5ngstr\xf6m \xa9\xae\xb0\xff'
  $'cp1252: \x80 \x85 \x91quoted\x92 \x93more\x94 \x99'
  $'UTF-8: caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe0\xb8\xa0\xe0\xb8\xb2 \xf0\x9f\x98\x80'
  $'SJIS: \x93\xfa\x96\x7b\x8c\xea \xb1\xb2\xb3 \x81\x40\x82\xa0'
  $'TIS-620: \xa1\xa2\xa3 \xc0\xd2\xc9\xd2\xe4\xb7\xc2'
  $'cut: \xe6\x97 \x93 \xc3'
)
n=0
for txt in "${texts[@]}"; do
  for s in 0 1 2 3 4; do
    t=$(( (s + 1 + n) % 5 ))
    { printf "\\x$(printf %02x $s)"; pick "$s" "$t"; printf '\x20\x60\xa0\xe0'; printf '%s' "$txt"; } \
      >"$out/cvconv/text_${n}_$s"
  done
  for s in 0 1 2 3 4 5; do
    { printf "\\x$(printf %02x $s)"; printf '%s' "$txt"; } >"$out/mbwc/text_${n}_$s"
  done
  # Text, second text, substring and set, split at 0 bytes; the texts
  # repeated past the 64 bytes from which the scans are used.
  long="$txt $txt $txt $txt $txt $txt"
  { printf '%s\0%s!\0\xc3\xa9\0a\xc3\xa9 ' "$long" "$long"; } >"$out/utf8scan/text_$n"
  # The same for the Shift-JIS (first byte even) and EUC-JP (odd) scans, with
  # a trail byte 0x5C alone as the substring.
  { printf '\x00%s\0%s!\0\x5c\0a\x83\x65 ' "$long" "$long"; } >"$out/tablescan/sjis_$n"
  { printf '\x01%s\0%s!\0\xa4\xa2\0a\xa4\xa2 ' "$long" "$long"; } >"$out/tablescan/euc_$n"
  n=$((n + 1))
done

# Number texts and scanf-style formats: locale byte, options byte (bit 0
# grouping, bit 1 monetary, bits 2-4 the base), format, newline, text.
numscan=(
  '%d %s\n12 abc' '%d%d\n4294967297 -5' "%'f\n1,234,567.25e-3" '%hd%u\n70000 -12'
  '%3d%3f%s\n123451.2345x' '%.6d|%s\n123   |x' '%2c%lc%ls\n'$'abc\xc3\xa9t\xc3\xa9'
  '%x%o%b%q\n0x1F 777 101 33' '%*s %e%%\n--5 1.5e%' '%g\n'"$(printf '1%.0s' $(seq 300))"
  '%s\n'$'\xe4\xb8\x80\xe4\xb8\x80' '%f\n.' '%d\n12,34,567'
)
n=0
for s in "${numscan[@]}"; do
  for loc in 0 2 3; do
    { printf "\\x$(printf %02x $loc)\\x$(printf %02x $(( n % 32 )))"; printf '%b' "$s"; } >"$out/numscan/seed_${n}_$loc"
  done
  n=$((n + 1))
done

# Money: a locale byte, a format line and the text to read.
money=(
  '%n\n$1,234.57' "%'n\n\$1,234,567.00" '%n\n($5.00)' '%i\nUSD 1,234.57' '%n and %n\n$1.00 and ($2.00)'
  '%-n%%\n  $3.00!' '%4n\n$1234.50' '%n\n2147483647' '%n\n-' '%n\n$' '%%\n'
  '%i\nINR 12,34,567.00' "%'n\n"$'\xe2\x82\xb9''12,34,567.89'
)
n=0
for s in "${money[@]}"; do
  for loc in 0 2 3; do
    { printf "\\x$(printf %02x $loc)"; printf '%b' "$s"; } >"$out/money/seed_${n}_$loc"
  done
  n=$((n + 1))
done

# Time formats: a locale byte, nine date bytes (6 March 2000, 14:07:09),
# then the format.
ftime=(
  '%Y-%m-%d %H:%M:%S' '%c' '%x %X %r' '%a %A %b %B %p %e %j %u %w' '%12A|%-20B|%012p|%.3b'
  '%Ec|%EY|%Ex|%EX|%EC%Ey|%Eg' '%Oj %Oe %OD %OT %OR %Om %Oy %OC' '%F3 %iF4 %iY %iy %.2T %R'
  '%D %C %g %y %%%n%t' '%5.3d|%-7H|%07M'
)
n=0
for s in "${ftime[@]}"; do
  for loc in 0 2 4 5 6 7; do
    { printf "\\x$(printf %02x $loc)\\x2d\\x0a\\x08\\x0f\\x06\\x03\\x33\\x03\\x42"; printf '%s' "$s"; } >"$out/ftime/seed_${n}_$loc"
  done
  n=$((n + 1))
done

# Time parsing: a locale byte, a century-rule byte ('R'), the format, a NUL,
# then a real date as that locale writes it (in the locale's code set).
ptime_seed() { # locale index, code set, format, text (UTF-8)
  { printf "\\x$(printf %02x "$1")R"; printf '%s' "$3" | iconv -f UTF-8 -t "$2"; printf '\x00'
    printf '%s' "$4" | iconv -f UTF-8 -t "$2"; } >"$out/ptime/seed_$n"
  n=$((n + 1))
}
n=0
ptime_seed 2 UTF-8 '%Y-%m-%d %H:%M:%S' '2024-02-29 23:59:60'
ptime_seed 2 UTF-8 '%a %b %e %H:%M:%S %Y' 'Thu Feb 29 11:59:07 2024'
ptime_seed 2 UTF-8 '%A %d %B %Y' 'Sunday 05 March 2023'
ptime_seed 0 ISO-8859-1 '%c' 'Tue Mar  5 14:07:09 2024'
ptime_seed 0 ISO-8859-1 '%x %r' '03/05/24 02:07:09 PM'
ptime_seed 2 UTF-8 '%iY-%m-%d %H:%M:%S%iF' '2024-03-05 14:07:09.25'
ptime_seed 2 UTF-8 '%j %Y|%u %w|%D|%T|%C%y %n%t%%' '065 2024|2 2|03/05/24|14:07:09|2024 	%'
ptime_seed 3 CP932 '%Ec' '令和06年03月05日 14:07:09'
ptime_seed 4 EUC-JP '%EY%m月%d日' '平成31年04月30日'
ptime_seed 4 EUC-JP '%Od/%Om/%OH %Y' '〇十一/〇三/〇七 2024'
ptime_seed 5 TIS-620 '%Od/%Om/%Oy %A %B' '๐๕/๐๓/๖๗ วันอังคาร มีนาคม'
ptime_seed 6 UTF-8 '%d %B %Y' '24 אדר א׳ 5784'
ptime_seed 7 UTF-8 '%d/%m/%Y %I:%M %p' '24/08/1445 02:07 م'

# The code-set registry.
cp "$product/roz/cm3/registry" "$out/csregistry/shipped"

# Locale specifications and names.
specs=(
  'en_us.8859-1' 'EN_us.UTF8@euro' 'ja_jp.sjis' 'th_th.thai620' 'en_us.819' 'de_de.57372@mod'
  'en_us' 'C' 'POSIX' 'default'
  'GL_CTYPE = en_us.8859-1 ; GL_COLLATE = en_us.8859-1 ; GL_TIME = en_us.8859-1 ; GL_MONETARY = en_us.8859-1 ; GL_NUMERIC = en_us.8859-1 ; GL_MESSAGES = en_us.8859-1'
  'GL_CTYPE = en_us\0333.lco ; GL_COLLATE = en_us\0333.lco ; GL_TIME = en_us\0333.lco ; GL_MONETARY = en_us\0333.lco ; GL_NUMERIC = en_us\0333.lco ; GL_MESSAGES = en_us\0333.lco'
  'de_de\04e4euro.lco' 'ja_jp\e006.lco'
)
n=0
for s in "${specs[@]}"; do printf '%s' "$s" >"$out/lcspec/spec_$n"; n=$((n + 1)); done

# Sqlhosts texts: a reader byte (0 options, 1 tokens, 2 inline line, 3
# fields), a parameter byte (protocol type and family, item count, width),
# then the text.
sq=(
  '00 00 b=4096,k=0,csm=(A,B),cltbind=10.0.0.1 # comment'
  '00 00 s=4,pam_serv=(svc),pamauth=(challenge)'
  '00 08 s=4,pam_serv=svc,pamauth=challenge'
  '00 01 cfd=/tmp/cfd,cfd=rel/dir,g=grp1,e=alt,c=1,i=7,l=2,m=1,r=0,sto=5,rto=6,a=x'
  '00 02 csm=GSSCSM,s=7'
  '01 20 a=1 b=2,c=(x,(y z)),d=4#e=5'
  '01 02 a=1,b=2,c=3'
  '02 00 srv|trsoctcp|host1|1526|b=8192,k=1'
  '02 00 srv kyipcpip - norvald'
  '03 05 one two|three 2147483647'
)
n=0
for t in "${sq[@]}"; do
  { printf "\\x${t:0:2}\\x${t:3:2}"; printf '%s' "${t:6}"; } >"$out/sqlhosts/seed_$n"
  n=$((n + 1))
done

# Hives of the registry stand-in, written by regtool.
hive() {
  local root=$1
  mkdir -p "$root"
  shift
  "$bin/regtool" --root "$root" "$@" >/dev/null
}
reg=$(mktemp -d)
trap 'rm -rf "$reg"' EXIT
r=$reg/layer
hive "$r" set 'HKLM\Software\Vizururi\SqlHosts\srv1' HOST sz host1
hive "$r" set 'HKLM\Software\Vizururi\SqlHosts\srv1' SERVICE sz 1526
hive "$r" set 'HKLM\Software\Vizururi\SqlHosts\srv1' PROTOCOL sz trsoctcp
hive "$r" set 'HKLM\Software\Vizururi\SqlHosts\srv1' OPTIONS sz g=grp1
hive "$r" set 'HKLM\Software\Vizururi\SqlHosts\grp1' PROTOCOL sz group
hive "$r" set 'HKLM\Software\Vizururi\SqlHostsAlt\alt1' HOST sz h2
hive "$r" set 'HKLM\Software\Vizururi\ENVIRONMENT' VIZURURISERVER sz srv1
hive "$r" set 'HKLM\Software\Vizururi\ENVIRONMENT' DB_LOCALE sz en_us.8859-1
hive "$r" set 'HKLM\Software\Vizururi\PROTOCOLS' PROTOCOLS multi_sz trsoctcp trsocssl
hive "$r" set 'HKLM\Software\Vizururi\netrc\host1' USER sz someone
hive "$r" set 'HKLM\Software\Vizururi\netrc\host1' PASS binary 00ff10
hive "$r" set 'HKLM\Software\Vizururi\netrc\host1' AskPassword dword 1
hive "$r" mkkey 'HKLM\Software\Vizururi\Volatile' --volatile
cp "$r/registry/HKEY_LOCAL_MACHINE.reg" "$out/registry/layer"

s=$reg/security
key='HKLM\SOFTWARE\Vizururi\Tarrow\fz'
hive "$s" mkkey "$key\\Environment"
hive "$s" set "$key\\Security\\Users" UIDSeed dword 1000
hive "$s" set "$key\\Security\\Users\\Usernames" 'DOM\u1' dword 1001
hive "$s" set "$key\\Security\\Users\\Usernames" UID1001 sz 'DOM\u1'
hive "$s" set "$key\\Security\\Users\\Usernames" 'NT AUTHORITY\SYSTEM' dword 1002
hive "$s" set "$key\\Security\\Users\\Usernames" UID1002 sz 'NT AUTHORITY\SYSTEM'
for g in QVDBSA QVDBSSO QVAAO QVUSERS; do
  hive "$s" set "$key\\Security\\$g Group" Name sz nogroup
done
hive "$s" set "$key\\Security\\QVDBSA Group" Domain sz DOM
cp "$s/registry/HKEY_LOCAL_MACHINE.reg" "$out/security/users_groups"
cp "$s/registry/HKEY_LOCAL_MACHINE.reg" "$out/registry/security"

# Server configuration files.
printf 'SERVERNUM 3\nRESTORE_POINT_DIR /tmp/rp\n' >"$out/trconfig/minimal"
# conssl.cfg: the files of the SSL layer's tests and kept findings.
printf 'SSL_KEYSTORE_FILE /k/server.kdb\nSSL_KEYSTORE_STH /k/server.sth\n' >"$out/ssl_config/typical"
printf '# c\n\n   \n  SSL_KEYSTORE_FILE /a/b.kdb\n\tSSL_KEYSTORE_STH #x\nOTHER v\n' >"$out/ssl_config/comments"
cp "$(dirname "$0")"/regressions/ssl_config/* "$out/ssl_config/"
# The CSM configuration: the demo installation's file and the shapes the
# parser's tests read (groups, side values, bodies, comments).
cp "$product/etc/concsm.cfg" "$out/csm_config/demo" 2>/dev/null || true
printf 'G A("/a.so"),B("/b.so")\nH A, B\n# c\n\nS("client=c:\\m.dll,server=d:\\s.dll", "g", "c")\n' >"$out/csm_config/groups"
printf 'A()\nB(,"x")\nC("/c",,"k")\nG G\n' >"$out/csm_config/bodies"
# CSM texts of a connection (the csm option), as the tests write them.
printf 'ZIP' >"$out/csm_text/one"
printf 'ZIP,"level=9",PAIR' >"$out/csm_text/options"
printf '(PAIR, ZIP, "mode=seal")' >"$out/csm_text/group"
printf 'GONE' >"$out/csm_text/missing"
# Wire bytes for our modules: module (bits 0-1 of the first byte: csmzip,
# csmseal "mode=seal", "mode=check") and valid records (bits 2-3), the read
# size, then bytes after the records.
printf '\x0c\x00' >"$out/csm_records/zip_three_records"
printf '\x0c\x01garbage' >"$out/csm_records/zip_then_garbage"
printf '\x0d\x00' >"$out/csm_records/seal_three_records"
printf '\x0e\x02' >"$out/csm_records/check_three_records"
printf '\x05\x00\x00\x10\x00\x19\x00\x00\x00\x00\x00\x00\x00\x07' >"$out/csm_records/seal_then_a_record_over_1mib"
printf '# comment\nSERVERNUM 0x7\nRESTORE_POINT_DIR $DIZUROZAVOR\\tmp\nTAPEDEV /dev/null\nTAPEBLK 32\nLTAPEDEV /tmp\nLTAPEBLK 16K\nBAR_XFER_BUF_SIZE 31\nBAR_BSALIB_PATH /lib/x.so\nRESTORE_FILTER gzip -d\n' \
  >"$out/trconfig/full"

# Executable headers: the stub's offset word at 0x3C, the "PE" signature
# and a file header (machine, section count, time stamp), as a linker lays
# them out; one whose offset points past its end; one cut inside the header.
pe() { # pe OFFSET_HEX FILE AT_MOST_BYTES
  local off=$1 f=$2 pad=$((0x$1 - 64))
  [ "$pad" -gt "$3" ] && pad=$3
  { printf 'MZ'; head -c 58 /dev/zero
    printf "\\x${off:6:2}\\x${off:4:2}\\x${off:2:2}\\x${off:0:2}"
    head -c "$pad" /dev/zero
    printf 'PE\0\0\x64\x86\x06\x00\x10\x2a\x3e\x5f'; head -c 240 /dev/zero; } >"$f"
  truncate -s "<$3" "$f"
}
pe 00000080 "$out/image_timestamp/pe64" 1000
pe 00000040 "$out/image_timestamp/header_at_64" 1000
pe 00000080 "$out/image_timestamp/cut_in_stamp" 138
pe 7ffffff0 "$out/image_timestamp/offset_past_end" 200

# The engine's control file and a saved page.
cp "$out/trconfig/full" "$out/archive/control_server_keys"
printf '\x00MV_DEBUG 0x7\nMV_VERBOSE 1\nMV_EMR_CHUNK 3\nMV_ACTIONID 1,2,3\nMV_DBSPACES rootdbs,s2\nMV_CHUNK_LRUS 4\nMV_TAPEDEV /dev/null\nMV_TAPEBLK 64\nMV_TIME 2024-01-01 10:00:00\n' \
  >"$out/archive/control"

# A restore point, from mkrestorepoint, naming chunk files in the restore
# harness's work directory.
mkdir -p "$work"
cat >"$reg/rp.desc" <<EOD
space 1
space 2
space 3 flags=0x2000
chunk 1 space=1 pages=60 path=c1
chunk 2 space=2 pages=20 path=c2 mirror=m2 offset=4 mirror-offset=2
chunk 3 space=3 pages=8 path=c3
plog chunk=1 page=20 pages=5
log 1 id=11 chunk=1 page=30 pages=5
log 2 id=12 chunk=2 page=10 pages=4
save 1 pages=40-42
save 2 pages=0-3
EOD
"$bin/mkrestorepoint" make --base "$work" "$reg/rp.desc" "$reg/rp" >/dev/null
{
  cat "$reg/rp/reserved_pages"
  for c in 1 2 3; do
    printf '@@CHUNK@@'
    [ -f "$reg/rp/chunk.$c" ] && cat "$reg/rp/chunk.$c"
  done
} >"$out/restore_point/made"
head -c 49152 "$reg/rp/reserved_pages" >"$out/restore_point/reserve_only"
# Saved pages for the page readers: the first pages of the before images.
{ printf '\x01'; head -c 4096 "$reg/rp/chunk.1"; } >"$out/archive/page_chunk1"
{ printf '\x01'; head -c 4096 "$reg/rp/chunk.2"; } >"$out/archive/page_chunk2"
{ printf '\x01'; dd status=none if="$reg/rp/reserved_pages" bs=4096 skip=6 count=1; } >"$out/archive/page_reserve"
# Only the chunk files made here go; a harness may be using the directory.
rm -f "$work/c1" "$work/c2" "$work/m2" "$work/c3"

# Hand-over records of the transport layer: a socket transport with its
# handle block, one without a driver record, and a named-pipe record.
rec() { printf "$1" >"$out/transport/$2"; }
rec '\x02\x00\x00\x00\x06\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x10\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' socket
rec '\x11\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x40\x00\x00\x00\x13\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00' listener
rec '\x02\x00\x00\x00\x06\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x10\x00\x00\x00\x00\x80\x00\x00\x01\x00\x00\x00' npipe

# Pipe address texts (first byte: odd for a named pipe, even for a local
# pipe), as the tests and sqlhosts entries give them.
d=$out/pipe_address
printf '\x01srvhost|qvpipe|ipcnmp' >"$d/npipe_remote"
printf '\x01|qvpipe|ipcnmp' >"$d/npipe_empty_host"
printf '\x01onebar|ipcnmp' >"$d/npipe_one_bar"
printf '\x01hhhhhhhhhhhhhhh|trv_npipe|ipcnmp' >"$d/npipe_host15"
printf '\x00myhost|x|ipcpip' >"$d/pipe_host"
printf '\x00localhost|-|ipcpip' >"$d/pipe_localhost"
printf '\x00my host.corp' >"$d/pipe_no_bars"

# Session headers (even first byte, then the piece-size byte) and session
# hand-over records (odd first byte) in front of a transport record.
sess() { printf "$1" >"$out/session/$2"; }
sess '\x00\x1b\x00\x6a\x02\xbd\x10\x00' header_accept
sess '\x00\xe4\x80\x00\x0e\x3d\xff\xfe\x00' header_min
sess '\x00\x55\x7f\xff\x06\x00\x00\x00payload' header_data
sess '\x01\x14\x00\x00\x00\x3d\x00\x00\x00\x3d\x00\x00\x00\x02\x00\x00\x00\x06\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00' handover
sess '\x01\x64\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' handover_failed

# Packed associations and layer values of a hand-over, written by the
# layer's own packing.
"$bin/alseeds" "$out/handover"

# A multiplexed transport's bytes for three client sessions (first byte:
# the order they receive in) and, the same bytes, for four server sessions
# with a multiplexing listener: data for each, a sibling answered first, a
# packet in pieces, an open refused with its body skipped, an empty slot,
# an open joining slot 4 followed by its data, an open naming a taken slot.
mux() { printf "$1" >"$out/mux_receive/$2"; }
cp "$out"/session/* "$out/mux_receive/"
mux '\x24\x00\x0b\x06\x00\x00\x00hello\x00\x09\x06\x01\x00\x00one\x00\x09\x06\x02\x00\x00two' data_each
mux '\x00\x00\x09\x06\x02\x00\x00for\x00\x09\x06\x01\x00\x00bbb\x00\x0a\x06\x00\x00\x00mine' sibling_first
mux '\x99\x00\x0c\x0a\x01\x00\x00openbd\x00\x09\x06\x00\x00\x00after' open_refused
mux '\x00\x00\x08\x06\x46\x00\x00xy\x00\x08\x06\x05\x00\x00zz' empty_slot
mux '\x12\x00\x07\x07\x00\x00\x00q\x00\x06\x06\x00\x00\x00\x00\x16\x0b\x81\x10\x00REPLYRECORDXXXX' bad_types
mux '\x00\x00\x0c\x0a\x04\x00\x00open-4\x00\x0a\x06\x04\x00\x00four\x00\x0a\x06\x03\x00\x00thre\x00\x09\x06\x00\x00\x00zer' join_slot4
mux '\x00\x00\x0c\x0a\x02\x00\x00open-2\x00\x09\x06\x02\x00\x00two' join_taken

# Connect replies, legacy reply records, 'm' words and text request lines,
# written by the connect-request encoders.
"$bin/pfseeds" "$out/connect_reply"

# The packets a listener reads: the binary messages (reader byte 0: the
# requests of envelope 100 among them) and the text request lines (reader
# byte 3) that pfseeds wrote,
# each as one packet after a peer-record byte, alone and after a 'u' record.
packet() { local n; n=$(( $(wc -c <"$1") - 2 )); printf "$(printf '\\x%02x\\x%02x' $((n >> 8)) $((n & 255)))"; }
i=0
for f in "$out"/connect_reply/seed_*; do
  case "$(head -c 1 "$f" | od -An -tu1 | tr -d ' ')" in 0 | 3) ;; *) continue ;; esac
  { printf '\x01'; packet "$f"; tail -c +3 "$f"; } >"$out/pf_receive/request_$i"
  { printf '\x00\x00\x0c\x00\x75\x00\x07client\x00x'; packet "$f"; tail -c +3 "$f"; } \
    >"$out/pf_receive/host_$i"
  i=$((i + 1))
done

# SQLI byte streams, written by the stream's own field writers.
"$bin/sqliseeds" "$out/sqli_stream" "$out/blob_reply" "$out/put_rows" "$out/xa_reply" "$out/udr_reply" "$out/lo_reply"

# Collection and row value images: the golden images of the tests; and
# images of the edit harness's descriptions with short scripts.
"$bin/collseeds" "$out/coll_image" "$out/coll_edit"

# Replies as the reply readers take them: five bytes of entry, capability
# bits, row length and options (fuzz_sqli_reply.cpp), then the server's bytes.
rep() { printf "$1" >"$out/sqli_reply/$2"; }
rep '\x00\x00\x00\x04\x00\x00\x0f\x00\x03\x00\x00\x00\x11\x00\x00\x00\x05\x00\x00\x00\x03\x00\x0c' done
rep '\x00\x00\x00\x04\x00\x00\x0e\x00\x03\x00\x04abcd\x00\x0e\x00\x00\x00\x03xyz\x00\x00\x0e\x01\x00\x00\x04efgh\x00\x0c' rows
rep '\x00\x00\x00\x04\x01\x00\x0e\x00\x00\x00\x03abc\x00\x00\x0e\x00\x00\x00\x02de\x00\x0f\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0c' rowlens
rep '\x00\x00\x00\x02\x02\x00\x0e\x00\x00\x00\x02ab\x00\x0e\x01\x00\x00\x02cd\x00\x0c' rowmap
rep '\x00\x20\x00\x02\x08\x00\x0e\x00\x00\x00\x00\x00\x05abcde\x00\x00\x0c' rows32_pad
rep '\x00\x00\x00\x04\x00\x00\x0d\xff\x37\xff\x91\x00\x07\x00\x05hello\x00\x00\x0c' error
rep '\x00\x20\x00\x04\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x01w\x0001ZZZ\x00\x00\x03abc\x00\x00\x0c' error_state
rep '\x00\x00\x20\x04\x00\x00\x0d\xfd\x95\x00\x01\x00\x00\x00\x02\x00\x02ab\x00\x0d\xfe\x90\x00\x00\x00\x03\x00\x0c' error_619_368
rep '\x00\x00\x02\x04\x00\x00\x0a\x00\x19\x00\x00\x00\x64\x00\x37\x00\x00\x00\x07\x00\x00\x00\x09\x00\x5e\x00\x01\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x63\x00\x01\xff\xfe\x00\x03\x00\x12\x00\x00\x00\x05\xff\x11\xff\x9c\x00\x00\x00\x03dup\x00\x00\x0c' small
rep '\x00\x00\x00\x04\x00\x00\x38' bye
rep '\x00\x00\x00\x04\x00\x00\x4d\x00\x0c' unexpected
rep '\x05\x00\x00\x00\x00\xff\x37\x00\x00\x00\x00\x00\x01e\x00\x00\x0c' reply_end
rep '\x12\x00\x00\x00\x00\x00\x1a\x00\x05alpha\x00\x00\x04beta\x00\x00\x00\x0c' dblist
rep '\x12\x00\x00\x00\x00\x00\x39\x00\x03db1\x00\x00\x00\x00\x0c\x00\x5e\x00\x01\x00\x00\x00\x09\x00\x00\x00\x00\x00\x0f\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x37\x00\x00\x00\x01\x00\x00\x00\x02\x00\x0c' dblist_bye
rep '\x12\x00\x00\x00\x00\x00\x1a\x00\x01a\x00\xff\xff' dblist_ffff
rep '\x03\x00\x00\x00\x00\x00\x0d\xfe\xb7\x00\x00\x00\x00\x00\x00\x00\x0c' tail
rep '\x00\x00\x00\x04\x00\x00\x56\x00\x04srv2\x00\x06stores\x00\x05\x04\x00\x00\x03\x00\x03abc\x00\x00\x02de\x00\x0c' redirect
rep '\x00\x00\x00\x04\x00\x00\x56\x00\x00\x00\x01x\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0c' redirect_no_server
rep '\x00\x00\x00\x04\x00\x00\x56\x00\x09ab' redirect_cut

rep '\x00\x00\x00\x04\x02\x00\x08\x00\x02\x00\x01\x00\x00\x00\x00\x00\x08\x00\x02\x00\x05\x00\x00\x00\x00\x00\x02\x00\x04\x00\x02\x00\x04\x00\x02\x00\x04a\x00bb\x00\x00\x00\x0e\x00\x00\x00\x08\x00\x00\x00\x01\x00\x00\x00\x02\x00\x0c' describe_rows
rep '\x00\x20\x00\x04\x00\x00\x7d\x00\x01\x00\x29\x00\x00\x00\x05\x00\x00\x00\x07boolean\x00\x00\x00\x00\x00\x00\x00\x00\x29\x00\x00\x00\x01\x00\x0c' input_describe

# Describe replies (fuzz_sqli_describe.cpp): mode (0x01 code 125, 0x02 byte
# 2 bit 0x20, 0x04 varchar flag, 0x08 listed, 0x10 paired), capability
# bytes 0, 6 and 7, the statement kind; then the message after its code.
dsc() { printf "$1" >"$out/sqli_describe/$2"; }
dsc '\x08\x00\x00\x00\x00\x00\x02\x00\x01\x00\x00\x00\x00\x00\x08\x00\x02\x00\x05\x00\x00\x00\x00\x00\x02\x00\x04\x00\x02\x00\x04\x00\x02\x00\x04a\x00bb\x00\x00\x00\x0c' old_select
dsc '\x18\x00\x00\x00\x00\x00\x02\x00\x01\x00\x00\x00\x00\x00\x08\x00\x02\x00\x05\x00\x00\x00\x00\x00\x02\x00\x04\x00\x02\x00\x04\x00\x02\x00\x04a\x00bb\x00\x00\x00\x0c' paired
dsc '\x08\x20\x00\x00\x00\x00\x02\x00\x01\x00\x00\x00\x00\x00\x01\x00\x01\x00\x02\x00\x00\x00\x00\x00\x00\x00\x29\x00\x00\x00\x05\x00\x00\x00\x07boolean\x00\x00\x00\x00\x00\x00\x00\x00\x29\x00\x00\x00\x01b\x00\x00\x0c' new_boolean
dsc '\x0c\x20\x60\x01\x00\x00\x06\x00\x01\x00\x00\x00\x00\x00\x18\x00\x02\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x04\x00\x0d\x00\x00\x00\x13x\x00y\x00\x00\x0c' insert_long_names
dsc '\x01\x20\x00\x00\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x28\x00\x00\x00\x01\x00\x00\x00\x08lvarchar\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x08\x00\x00\x00\x0c' input
dsc '\x00\x00\x00\x00\x00\x00\x13\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0c' revoke

# Fetched values (fuzz_fetch_values.cpp): receiving type index, room, mode
# (0x01 converter, 0x02 allocate mark, 0x04 reallocatable descriptor, 0x08
# descriptor receiver, 0x10 pad), then the image.
fv() { printf "$1" >"$out/fetch_values/$2"; }
fv '\x03\x05\x00\x00\x00\x00\x00\x0a0123456789' lvarchar_cut
fv '\x03\x05\x02\x00\x00\x00\x00\x0a0123456789' lvarchar_grow
fv '\x03\x08\x01\x00\x00\x00\x00\x03\xe9t!' lvarchar_latin1
fv '\x01\x10\x11\x00\x00\x00\x00\x03udt' fixed_udt
fv '\x04\x10\x04\x00\x00\x00\x00\x04abcd' vardesc
fv '\x08\x01\x00\x01\x00\x00\x00\x00' boolean_null

# Negotiation replies: entry and options bytes (fuzz_sqli_negotiate.cpp),
# then the server's bytes.
neg() { printf "$1" >"$out/sqli_negotiate/$2"; }
neg '\x00\x80\x00\x7e\x00\x14\x40\x34\x42\x43\x44\x80\x46\x47\x48\x49\x4a\x4b\x4c\x4d\x4e\x4f\x50\x51\x52\x53\x00\x0c' caps20
neg '\x00\x00\x00\x7e\x00\x03\xbc\xbe\x80\x00\x00\x0c' caps_odd
neg '\x01\x00\x00\x35\x00\x0aTR9.40.FC1\x00\x0c' version_long
neg '\x01\x01\x00\x35\x00\x037.3\x00\x00\x0c' version_odd
neg '\x01\x00\x00\x35\x00\x017\x00\x00\x0c' version_one
neg '\x02\x00\x00\x81\x00\x01\x00\x0aPassword: \x00\x00\x00\x81\x00\x03\x00\x04note\x00\x00\x00\x7f\x00\x00' callback
neg '\x02\x00\x00\x81\x00\x07\x00\x01x\x00\x00\x00' callback_give_up
neg '\x02\x00\x00\x0d\x00\x00' callback_other
neg '\x03\x00\x00\x51\x00\x02\x00\x09\x00\x00\x00\x4dhello\x00\x00\x03\x00\x08\x00\x00\x00\x01\x00\x00\x00\x10\x00\x04\x00\x06\x00\x00\x80\x00\x01\x02\x00\x09\x00\x03xyz\x00\x00\x00' server_info
neg '\x03\x00\x00\x51\x00\x02\x00\x02ab\x00\x00' server_info_short
# Replies to the owner-name request (fuzz_owner_name.cpp): code 109, the
# counted name, the end code.
own() { printf "$1" >"$out/owner_name/$2"; }
own '\x00\x6d\x00\x05owner\x00\x00\x0c' name
own '\x00\x6d\x00\x00\x00\x0c' empty
own '\x00\x6d\x00\x00\x00\x0d' not_ended
own '\x00\x0d\xfe\x68' other_code

# Archive volumes from mkarchive: a volume header of each kind (block size
# 32 KB, volume 1), a small archive in directory mode, plain and through the
# backup filter cat (count-word blocks), and a log backup.
cat >"$reg/vol.desc" <<EOD
block 8192
space 1
chunk 1 space=1 units=16 path=c1
log id=5 pages=2
EOD
"$bin/mkarchive" make --base "$reg" "$reg/vol.desc" "$reg/vol" >/dev/null
{ printf '\x02\x01'; cat "$reg/vol/vol1"; } >"$out/volume/plain"
{ printf '\x00\x08\x00\x01\x00\x00\x00\x00'; head -c 4096 "$reg/vol/vol1"; } >"$out/volume/header_archive"
{ printf '\x01\x08\x00\x01\x00\x00\x00\x00'; head -c 4096 "$reg/vol/logvol5"; } >"$out/volume/header_log"
printf 'filter cat\n' >>"$reg/vol.desc"
"$bin/mkarchive" make --base "$reg" "$reg/vol.desc" "$reg/volf" >/dev/null
{ printf '\x03\x01'; cat "$reg/volf/vol1"; } >"$out/volume/filtered"
# The page scan: small archives from mkarchive (a space of 8 KB pages with a
# partition-partition and tables whose extent lists are continued, a blob
# space, a smart-blob space), good and with damaged partition and blob
# pages; byte 0 picks 16 KB blocks.
cat >"$reg/scan.desc" <<EOD
block 16384
space 1
space 2 pagesize=8192 name=data
space 3 pagesize=8192 flags=0x10 name=blobs
space 4 flags=0x8000 name=sbs
chunk 1 space=1 units=16 path=c1
chunk 2 space=2 units=24 path=c2
chunk 3 space=3 units=8 path=c3
chunk 4 space=4 units=8 path=c4
partition-partition space=2 chunk=2 page=0 pages=7
table orders space=2 extents=2:14:1,2:16:1 versions=2
table items space=2 extents=2:18:1,2:20:1 split=1
blob chunk=3 index=0 used=5000
sblob chunk=4 extents=4:2
EOD
"$bin/mkarchive" make --base "$reg" "$reg/scan.desc" "$reg/scan" >/dev/null
{ printf '\x03'; cat "$reg/scan/vol1"; } >"$out/page_scan/good"
for b in "extent-chain table=items" "extent-chunk table=orders" "blob-stamp chunk=3 index=0" "sblob-count chunk=4 to=9"; do
  n=${b%% *}
  { cat "$reg/scan.desc"; echo "break $b"; } >"$reg/scan_$n.desc"
  "$bin/mkarchive" make --base "$reg" "$reg/scan_$n.desc" "$reg/scan_$n" >/dev/null
  { printf '\x03'; cat "$reg/scan_$n/vol1"; } >"$out/page_scan/$n"
done
# The find run's walk: the same archive (byte 0 picks 16 KB blocks, byte 1
# extents of chunks 1 to 4, or none), and one of 32 KB blocks whose blob
# space has data units that read as pages (a large size code, a page of
# chunk 4, a control page that ends its block); cut into 12 KB and 4 KB
# blocks, its second blobpage goes on in the next block.
{ printf '\x03\x04'; cat "$reg/scan/vol1"; } >"$out/find_walk/scan"
{ printf '\x03\x00'; cat "$reg/scan/vol1"; } >"$out/find_walk/scan_no_extents"
{ printf '\x03\x04'; cat "$reg/scan_blob-stamp/vol1"; } >"$out/find_walk/scan_blob_stamp"
for u in 000000000000000000f80100 000000000400000000000100 ffffffffffff000000002000; do
  cat >"$reg/walk.desc" <<EOD
block 32768
space 1 name=rootdbs
chunk 1 space=1 units=16 path=c1
space 3 pagesize=8192 flags=0x10 name=blobs
chunk 3 space=3 units=7 path=c3
chunk 4 space=3 units=5 path=c4
blob chunk=3 index=0 used=8000 set=4096:$u
blob chunk=3 index=1 used=8000
EOD
  "$bin/mkarchive" make --base "$reg" "$reg/walk.desc" "$reg/walk" >/dev/null
  { printf '\x07\x04'; cat "$reg/walk/vol1"; } >"$out/find_walk/blob_$u"
done
{ printf '\x02\x04'; cat "$reg/walk/vol1"; } >"$out/find_walk/blob_12k_blocks"
{ printf '\x00\x04'; cat "$reg/walk/vol1"; } >"$out/find_walk/blob_4k_blocks"
rm -f "$reg/c2" "$reg/c3" "$reg/c4"
rm -f "$reg/c1"

# Restart pages as morvist leaves them: after a whole run of a directory-mode
# archive (volume 1, then the end of the archive), and a new run's empty page
# (-d, then a device that is not there). A seed one byte longer than a page
# also picks the volume to record (here 2).
mkdir -p "$reg/rs/d" "$reg/rs/w"
printf 'block 16384\nspace 1\nchunk 1 space=1 units=16 path=c1\nform dir\nhost alpha\nservernum 0\n' >"$reg/rs/a.desc"
"$bin/mkarchive" make --base "$reg/rs" "$reg/rs/a.desc" "$reg/rs/out" >/dev/null
cp "$reg/rs/out/alpha_0_L0" "$reg/rs/d/alpha_L0"
printf 'MV_STORAGE %s\nMV_TAPEDEV %s/\nMV_TAPEBLK 16\n' "$reg/rs/w" "$reg/rs/d" >"$reg/rs/mv.cfg"
(cd "$reg/rs" && QRV_SARNEL_FILE_PREFIX=alpha "$bin/morvist" -t -C mv.cfg </dev/null >/dev/null 2>&1) || true
cp "$reg/rs/w/SAVE/TP.0_1" "$out/restart_page/whole_run"
{ cat "$reg/rs/w/SAVE/TP.0_1"; printf '\x02'; } >"$out/restart_page/whole_run_record_2"
printf 'MV_STORAGE %s\nMV_TAPEDEV %s/none/\nMV_TAPEBLK 16\n' "$reg/rs/w" "$reg/rs" >"$reg/rs/mv.cfg"
(cd "$reg/rs" && "$bin/morvist" -td -C mv.cfg </dev/null >/dev/null 2>&1) || true
cp "$reg/rs/w/SAVE/TP.0_1" "$out/restart_page/new_run"

# Stored DECIMAL fields as dec_store writes them (123.45, -123.45, 0.05,
# -0.05, -1, zero, NULL, the largest and the smallest exponent), each after
# a split byte of 0, which makes the field both operands; the last holds two
# fields.
d=$out/dec_load
printf '\x00\xC2\x01\x17\x2D' >"$d/pos"
printf '\x00\x3D\x62\x4C\x37' >"$d/neg"
printf '\x00\xC0\x05\x00' >"$d/frac"
printf '\x00\x3F\x5F\x00' >"$d/negfrac"
printf '\x00\x3E\x63\x00\x00' >"$d/minus_one"
printf '\x00\x80\x00\x00\x00' >"$d/zero"
printf '\x00\x00\x00\x00' >"$d/null"
printf '\x00\xFF\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x63\x32' >"$d/top"
printf '\x00\x80\x01\x02\x03' >"$d/bottom"
printf '\x05\xC2\x01\x17\x2D\x3E\x63\x00\x00' >"$d/two"

# DATETIME and INTERVAL: a qualifier, a second one for EXTEND, the DATETIME
# flag, then text (YEAR TO FRACTION(5), YEAR TO DAY with a two-digit year,
# DAY(3) TO HOUR negative, FRACTION TO FRACTION(3)) or a stored form (YEAR
# TO SECOND 2024-03-05 10:20:30).
d=$out/dtime
printf '\x13\x0F\x08\x04\x012024-03-05 10:20:30.12345' >"$d/ytf5"
printf '\x08\x04\x0E\x0A\x0124-3-5' >"$d/twodigit"
printf '\x05\x46\x05\x46\x00  -5 03' >"$d/interval"
printf '\x03\xCD\x01\xCB\x01.5' >"$d/fraction"
printf '\x0E\x0A\x04\x68\x01\xC7\x14\x18\x03\x05\x0A\x14\x1E' >"$d/stored"

# By-reference host fields: mode 0, the type less 201, the length word,
# the indicator byte, then the field; a qualifier text (mode 3) and a padded
# text (mode 4).
d=$out/hostref
mkdir -p "$d"
printf '\x00\x0c\x05\x02\x00''1234J' >"$d/t213"
printf '\x00\x0b\x03\x00\x00}00' >"$d/t212"
printf '\x00\x06\x03\x02\x00\x12\x34\x5d' >"$d/t207"
printf '\x00\x07\x02\x00\x00\x12\x34' >"$d/t208"
printf '\x00\x11\x04\x00\x00\xff\xfe' >"$d/t218"
printf '\x00\x03\x03\x00\x00\x60\xf0\xf5' >"$d/t204"
printf '\x00\x19\x00\x0a\x00''12/31/2024' >"$d/t226"
printf '\x00\x1a\x00\x02\x00\x00\x80' >"$d/t227"
printf '\x00\x1f\x00\x04\x00\x80\x00\x00\x00' >"$d/t232"
printf '\x00\x21\x00\x05\x00''  ab ' >"$d/t234"
printf '\x00\x29\x00\x04\x00\xa0\x86\x01\x00' >"$d/t242"
printf '\x00\x14\x02\x03\x00''12' >"$d/t221scale"
printf '\x00\x08\x04\x00\x81''xxxx' >"$d/null209"
printf '\x03year to fraction(5)' >"$d/qual1"
printf '\x03day(5) to second' >"$d/qual2"
printf '\x04\x05ab\n' >"$d/pad"

# Number text: DECIMAL text with separators, points, exponents and
# hexadecimal, INT8 text, and DBDATE values.
d=$out/dec_text
dec_text=(
  '  -1,234.5  ' '1,23' '1.2.3' '0x1F' '-0x10' '0x80000000' '1e125' '1e126' '5e+' '12\nabc'
  '1e4294967296' '0.000012345' '9223372036854775807' '0x7fffffffffffffff' '1.5e1' '-00012'
  '1234567890123456789012345678901299999999' 'MDY4/' 'Y4MD/C1' 'EYYGYYY4/DMC1' '32767' '-2147483647'
  '1.50' '.5' '1e309'
)
n=0
for s in "${dec_text[@]}"; do
  printf '%b' "$s" >"$d/seed_$n"
  n=$((n + 1))
done

# Float and money text: the first byte picks '.' (even) or ',' (odd) as
# the point; then doubles, exponents, hexadecimal, signs and money text
# with the DBMONEY symbols.
d=$out/floattext
floattext=(
  '\x00-1.5e-3' '\x000x10' '\x000xffffffff' '\x000x100000000' '\x001e' '\x00 7 ' '\x001e999' '\x00$1,234.50'
  '\x011,5' '\x01-2,5e1' '\x01$1.234,50' '\x03DM1.234,56Euro' '\x001.2.3' '\x02%10.3f' '\x00%n %n'
  '\x0012345678901234567890e100' '\x01   1,25   ' '\x00+2.5E+2'
)
n=0
for s in "${floattext[@]}"; do
  printf '%b' "$s" >"$d/seed_$n"
  n=$((n + 1))
done

# DBDATE values: the plain forms, era prefixes and suffixes, and ones
# whose translation would not fit.
d=$out/dbdate
n=0
for s in 'MDY4/' 'DMY2.' 'Y4MD-' 'MDY40' 'GY2MD/' 'Y2MD/C1' 'Y4MD/C2' 'NY2MD/' 'EY4EY4EY4' 'EY4DM/' 'DMY'; do
  printf '%s' "$s" >"$d/seed_$n"
  n=$((n + 1))
done

# DATE text read by field order: order byte, switches byte (mode, era
# kind, year mode, century letter), text; EUC era names among them.
d=$out/datefields
datefields=(
  '\x00\x003/7/2024' '\x00\x0003072024' '\x00\x00030724' '\x00\x00march 7, 2024' '\x01\x007 Mar 2024'
  '\x02\x012024x03y07' '\x02\x06\xca\xbf\xc0\xae5/3/7' '\x02\x02r6/6/7' '\x02\x0a-\xca\xbf\xc0\xae123/3/7'
  '\x00\x10jan 1 99' '\x00\x003/072024' '\x02\x00240307'
)
n=0
for s in "${datefields[@]}"; do
  printf '%b' "$s" >"$d/seed_$n"
  n=$((n + 1))
done

# Date masks and letter-token formats: a day byte, the mask, a NUL and a text.
d=$out/datefmt
n=0
for s in '\x04mm/dd/yyyy\x0003/07/2024' '\x01dd.mm.yy\x0007.03.24' '\x04ddd, mmm dd yyyy\x00Thu, Mar 07 2024' \
  '\x00yyyymmdd\x0020240307' '\x05mm/dd/yyc1\x0003/07/99' '\x04YYYY-MM-DD HH24:MI:SS\x002024-03-07' \
  '\x04"at" HH\x00/03/2024' '\x07eyy/mm/ddj2\x0007//2024' '\x02Mm/DD/YyYy\x00  ' '\x04nnnnyyyy-mm-dd\x00x'; do
  printf '%b' "$s" >"$d/seed_$n"
  n=$((n + 1))
done

# MATCHES and LIKE: switches byte, text share, text and pattern.
d=$out/match
match=(
  '\x00\x05abcdea*c?e' '\x00\x03abc[a-c]b[^x]' '\x01\x04ab%ca%b_%' '\x02\x02ab\\q'
  '\x00\x14aaaaaaaaaaaaaaaaaaaa*a*a*a*a*a*a*a*a*a*b' '\x00\x02x [\x1f-!] ' '\x04\x02a*a^*'
  '\x00\x03aca*a* ' '\x00\x01x[]x]'
)
n=0
for s in "${match[@]}"; do
  printf '%b' "$s" >"$d/seed_$n"
  n=$((n + 1))
done

# Stored column forms: a type index (as fuzz_stored.cpp orders its types),
# the declared length, then the form (CHAR(4) "ab", VARCHAR(10) "abc", the
# INTEGER 1, DECIMAL(5,2) 123.46, an LVARCHAR item "hi", a BOOLEAN item, a
# NULL FLOAT, an INT8 5).
d=$out/stored
printf '\x00\x00\x04ab  ' >"$d/char"
printf '\x0c\x00\x0a\x03abc' >"$d/varchar"
printf '\x02\x00\x04\x00\x00\x00\x01' >"$d/integer"
printf '\x05\x05\x02\xC2\x01\x17\x2E' >"$d/decimal"
printf '\x15\x00\x00\x00\x00\x00\x00\x02hi' >"$d/lvarchar"
printf '\x16\x00\x01\x00\x00\x00\x00\x01\x01' >"$d/boolean"
printf '\x03\x00\x08\xff\xff\xff\xff\xff\xff\xff\xff' >"$d/float_null"
printf '\x10\x00\x0a\x00\x01\x00\x00\x00\x05\x00\x00\x00\x00' >"$d/int8"

# Message catalogs the build ships, each after a 4-byte number to look up
# (a number of the catalog's range, and one no catalog holds).
for f in "$product"/msg/en_us/04E4/*.qem; do
  b=$(basename "$f" .qem)
  { printf '\xff\xff\xfb\x33'; cat "$f"; } >"$out/msgcat/${b}_m1229"
  { printf '\x00\x00\x7f\xfe'; cat "$f"; } >"$out/msgcat/${b}_32766"
done

# The SQL error line of the restore engine: a lookup result, sqlerrm after
# its length byte, then a catalogue text, taken from the message catalogs'
# sources (every text with a "%s", and a few without), and a missing text.
d=$out/sqlerr
msgtexts() { awk -v want="$1" -v max="$2" '/^-[0-9]/ {
    t = $0; sub(/^[^ ]* /, "", t)
    if ((want == "s" && index(t, "%s") > 0) || (want == "plain" && index(t, "%") == 0)) { if (n++ < max) print t }
  }' "$(dirname "$0")"/../data/msg/*.txt; }
i=0
while IFS= read -r line; do
  { printf '\x00\x00\x00\x00\x05mytab'; printf '%s' "$line"; } >"$d/with_$i"
  i=$((i + 1))
done < <(msgtexts s 40)
while IFS= read -r line; do
  { printf '\x00\x00\x00\x00\x01x'; printf '%s' "$line"; } >"$d/plain_$i"
  i=$((i + 1))
done < <(msgtexts plain 5)
printf '\x30\xfb\xff\xff\x00' >"$d/missing"
printf '\x00\x00\x00\x00\x03abcError %%d in %%s: 100%%%% %%s\nsecond' >"$d/percents"

# Files read in text mode, after the four read sizes: line ends of both
# kinds, a pair split by the first read, runs of carriage returns, a final
# carriage return.
d=$out/text_file
printf '\x01\x02\x03\x04select 1\r\nfrom t\r\n' >"$d/crlf"
printf '\x01\x01\x01\x01a\rb\nc\r\r\nd\r' >"$d/mixed"
printf '\x3f\x3f\x3f\x3fselect * from t where a = ?\n' >"$d/lf"

# Number masks: a conventions byte, a value-kind byte (DECIMAL, double,
# integer, text, MONEY), the value, a newline and the mask.
d=$out/numfmt
numfmt=(
  '\x00\x001234.5\n#,###.##' '\x00\x00-1234.5\n((#,###.##)' '\x01\x001234.5\n$$$,$$$.$$'
  '\x00\x011.005\n#.##' '\x02\x0212345\n##,###' '\x02\x001234567890123\n#,###,###,###,###'
  '\x03\x00-5\n+++' '\x00\x030.5\n&&.&&' '\x01\x0412.5\n-$###.##@' '\x00\x00-7\n<<<<<<<.<<'
  '\x02\x009.995\n**,***.**@' '\x00\x001.25\n##.#.##' '\x00\x03abc\n###' '\x00\x02-2147483648\n###'
)
n=0
for s in "${numfmt[@]}"; do
  printf '%b' "$s" >"$d/seed_$n"
  n=$((n + 1))
done
# DBAPICODE files, each after its 16-bit length (low byte first) and before
# an object name: a whole file of identity tables, one cut to 300 bytes, one
# of the wrong kind and none at all.
d=$out/dbapicode
ident() { for i in $(seq 0 255); do printf "\\x$(printf %02x "$i")"; done; }
{ printf '\x06\x02crtc00'; ident; ident; printf 'stores@srv1:owner1.orders.customer'; } >"$d/whole"
{ printf '\x2c\x01crtc00'; ident | head -c 294; printf '"My Tab"."A""B"'; } >"$d/short"
{ printf '\x06\x02crtc01'; ident; ident; printf "'VIZURURI'.orders.customer"; } >"$d/magic"
{ printf '\x00\x00'; printf 'B\xc3\x9cCHER@srv:M\xc3\x9cLLER.Kunden.Stra\xc3\x9fe'; } >"$d/utf8_name"
{ printf '\x00\x00'; printf 'verylongownername.customer'; } >"$d/owner"

# Formatted DATETIME and INTERVAL text: a selector byte (bit 0 the point,
# bits 1-3 the qualifier, bit 4 INTERVAL, bits 5-7 the output size), a
# format, a newline and the text.
d=$out/dtformat
printf '\xE0%%Y-%%m-%%d %%H:%%M:%%S%%F5\n2024-03-05 10:20:30.12345' >"$d/full"
printf '\xE6%%H:%%M\n10:20' >"$d/hour_minute"
printf '\xE0%%Y-%%m-%%dc1\n2024-03-05' >"$d/era"
printf '\x61%%A %%d %%B %%Y %%T\nTuesday 05 March 2024 10:20:30' >"$d/names"
printf '\xF0%%d %%H:%%M:%%S\n5 03:04:05' >"$d/interval"
printf '\xF4%%d %%H\n-5 03' >"$d/interval_negative"
printf '\xFC%%F3\n.125' >"$d/fraction"
printf '\xE0%%5D %%R %%c %%x %%X %%r %%Ec\n' >"$d/composites"
printf '\x20%%p%%p%%p%%p%%p%%p\n' >"$d/ampm"

# Trusted-host files, after the byte choosing the reader (0 hosts.equiv,
# 1 .netrc, 2 sqlhosts file, 3 plus a width times 4: lines and tokens): the
# files the trusted-host tests write.
d=$out/trust
printf '\x00+\n' >"$d/equiv_plus"
printf '\x00-farhost\nfarhost\n+\n' >"$d/equiv_minus_host"
printf '\x00farhost -alice\nfarhost|alice\n# c\n+ +\n' >"$d/equiv_users"
printf '\x00nearhost\n\xfffarhost\n' >"$d/equiv_255"
printf '\x01machine farhost login alice password one\nmachine farhost login bob password two\n' >"$d/netrc_two"
printf '\x01machine farhost login alice macdef init\nput password bad\nquit\n\npassword good\n' >"$d/netrc_macdef"
printf '\x01machine farhost account password login alice\n' >"$d/netrc_account"
printf '\x02# c\n\n   one\ttrsoctcp  hostA  1526\ntwo|trsoctcp|hostB|svc |b=4096,k=0\nthree trsoctcp hostC\nlast ipcpip - prog\n' >"$d/sqlhosts"
printf '\x13\n\n  one\n\t two \nabcdefghij\na\r\nb' >"$d/lines"
printf '\x03 alpha\tbeta\n\ngammadelta \xffrest' >"$d/tokens"

# The test listener: a client's connect and disconnect as receive pieces (a
# length byte, then the piece): capabilities (126), environment (81) with
# one pair, leave check (84), end (56); the same in one piece; a message it
# does not serve.
d=$out/testlisten
caps='\x00\x7e\x00\x08\xff\xfe\x9f\xfe\x74\xaa\x72\x93\x00\x0c'
env='\x00\x51\x00\x06\x00\x0e\x00\x02\x00\x02\x00\x02W1\x00\x02on\x00\x00\x00\x00\x00\x0c'
printf "\\x0e${caps}\\x18${env}\\x04\\x00\\x54\\x00\\x0c\\x02\\x00\\x38" >"$d/session"
printf "\\x2c${caps}${env}\\x00\\x54\\x00\\x0c\\x00\\x38" >"$d/one_piece"
printf '\x06\x00\x63\x00\x00\x00\x0c\x02\x00\x38' >"$d/unserved"
# and the requests of the golden sessions (testsupport/sqli_golden.h);
# with them the FETCH harness's describe and row replies, recorded from the
# test server's core over real SQLite rows (fuzz_fetch_rows.cpp's header
# first).
"$bin/tlseeds" "$d" "$out/fetch_rows"

# The dialect's translation: a flags byte (1 DELIMIDENT, 2 a current
# database, 4 owners looked up in an ANSI database), then a statement text
# as the engines send it.
d=$out/tl_dialect
printf '\x02select first 10 {+AVOID_FULL(t)} a from d1:"vizururi".t order by a' >"$d/first_directive"
printf '\x01select "Col" from "owner"."Mixed" where s = '"'"'it'"''"'s'"'"'' >"$d/delimident"
printf '\x00select unique a, "x" -- rest\n from other@trv_tl:t, u where other:bitval(a, 1) = 1' >"$d/names"
printf '\x02create distinct cluster index ix on d1:t (a desc) using btree in dbs1 extent size 16' >"$d/index"
printf '\x02select trunc(a/1048575), nvl(s, "none") from t where mod(a, 2) = 0' >"$d/functions"
printf '\x06update d1:"o".t set a = t.a + 1 where a in (select a from "tester".t, "o".t x, u)' >"$d/owners"
printf '\x02create raw table d1:"own".w (a integer, s char(4) default "x", constraint w_u unique (a)) fragment by round robin in dbs1, dbs2 lock mode row' >"$d/create_table"
# Every statement text of the engines' list (the records of the
# connection and large-object directives left out), after the flags byte
# 2; the list writes a tab \t, a newline \n and a backslash \\.
n=0
while IFS=$'\t' read -r comp name outcome text || [ -n "$comp" ]; do
  case $comp in '' | '#'* | @*) continue ;; esac
  # a number the list keeps from an earlier query: any tabid will do
  { printf '\x02'; printf '%b' "$text" | sed 's/\${[A-Za-z_]*}/100/g'; } >"$d/engine_$n"
  n=$((n + 1))
done <"$(dirname "$0")/../tools/testlisten/tests/engine_statements.txt"

# Keyword trees: a locale byte (0 en_us.8859-1, 1 en_us.utf8, 2 ja_jp.ujis),
# NUL-separated keywords, then the text matched.
d=$out/mbkeytree
printf '\x00Jan\0January\0Jun\0Mar\0May\0March\0MAY 1' >"$d/months_latin"
printf '\x00AM\0PM\0\0pm' >"$d/empty_keyword"
printf '\x00\xc9t\xc9\0\xe9l\xe8ve\0\xc9L\xc8VE' >"$d/accents_latin"
printf '\x01Jan\0January\0Jun\0Mar\0May\0March\0january' >"$d/months_utf8"
printf '\x01\xe2\x84\xaam\0\xc4\xb0n\0\xe2\x84\xaaM' >"$d/kelvin"
printf '\x01\xef\xbc\xaa\xef\xbc\xa1\xef\xbc\xae\0\xc3\xa9t\xc3\xa9\0\xef\xbd\x8a\xef\xbd\x81\xef\xbd\x8e' >"$d/fullwidth_utf8"
printf '\x02\xa3\xca\xa3\xc1\xa3\xce\0\xa6\xa1\xa6\xa2\0\0\xa3\xea\xa3\xe1\xa3\xee' >"$d/fullwidth_ujis"
printf '\x02\xcc\xc0\xbc\xa3\0\xc2\xe7\xc0\xb5\0\xbe\xbc\xcf\xc2\0J\xffn' >"$d/eras_undecodable"
# Restore command files (fuzz_cmdscan.cpp): a byte picking the locale (0
# en_US.819, 1 UTF-8), then the file, as the scanner tests write them.
d=$out/cmdscan
printf '\x00database db1;\ncreate table t (a int, b char(10), c datetime year to second) in dbs1;\n' >"$d/create"
printf '\x00insert into db2:t2 (x, y) select a, b from db1:t where a > 5 and b matches '"'"'ab*'"'"';\n' >"$d/insert"
printf '\x00restore to '"'"'2024-03-05 10:07:09'"'"' with no log;\nset commit to 500;\nset workspace to dbs1.1;\n' >"$d/restore"
printf '\x00a==1 a!=1 a<=1 a-1 12 2147483648 1.5 .5 1e3 1.e5 -- comment\n{brace} /* star */ $x' >"$d/tokens"
printf '\x00'"'"'it'"'"''"'"'s'"'"' "a\\"b" '"'"'ab\\\ncd'"'"' -- last' >"$d/quotes"
printf '\x01\xc3\x89t\xc3\xa9 '"'"'\xe2\x82\xac'"'"' '"'"'a\\\xc3\xa9'"'"' select' >"$d/utf8"
printf '\x01select \xff\xfe x' >"$d/bad_utf8"
printf '\x00a {never closed' >"$d/unclosed"
printf '\x001.2.3 1e+ a ! b' >"$d/bad_numbers"

# Whole command files for the grammar (fuzz_cmdfile.cpp): the locale byte,
# then the file: the schema dump of our own and the statement forms of the
# grammar tests.
d=$out/cmdfile
src=$(cd "$(dirname "$0")/.." && pwd)
{ printf '\x00database stores;\n'; cat "$src/data/cmdfile/schema_dump.sql"; } >"$d/schema_dump"
printf '\x00database db@srv log mode ansi;\ncreate table s (a int, b char(10), c decimal, d money);\ncreate table t (a int, b char(10)) fragment by expression a < 10 in d.1, remainder in d.2;\ninsert into t (a, b) select a, b from s where a > 5 and b matches '"'"'x*'"'"' or b is null;\nset commit to 50;\ninsert into db:t select * from db@srv:"Joe".s where 3 < a;\n' >"$d/insert"
printf '\x00database db;\ncreate external table e (a int) using ('"'"'/tmp/e.unl'"'"', '"'"'vizururiraw'"'"');\ncreate table s (a int);\ninsert into e select a from s;\nrestore to '"'"'2024-03-05 10:07:09'"'"' with no log;\n' >"$d/external"
printf '\x00database db;\nset pdqpriority 10; set workspace to ws2, ws.1; set violations off; set indexes enabled; set triggers disabled; set truncate stop; set alter off; set connection pool on; set debug mode low;\n' >"$d/set"
printf '\x00database db;\ncreate table t (a datetime year to fraction, b interval day(5) to second, c varchar(10,2), d byte in table, e blob) put e in (sb1) with rowids lock mode row;\n' >"$d/types"

# The backup catalogue (fuzz_barcat.cpp): the first line's words are the
# storage names expanded through the lists read from the whole file.
d=$out/barcat
printf 'sl dbs1\nsrv dbs1 CD 1 7 0 0 1 2024-03-05 10:07:09 x\nsrv sl.1 CD 1 8 0 0 1 2024-03-05 10:07:09 x\nsrv sl.2 CD 1 9 0 0 1 2024-03-05 10:07:09 x\nsrv sl.10 CD 1 10 0 0 1 2024-03-05 10:07:09 x\nsrv rootdbs L 1 11 0 0 1 2024-03-05 10:07:09 x\nsrv dbs2 CD 1 12 1 0 1 2024-03-05 10:07:09 x\n' >"$d/example"
printf 'SL.2 bad-name\nsrv sl.2 CD 1 1 0 0 1 d t x\nsrv SL.2 CD 1 2 0 0 1 d t x\nsrv bad-name CD 1 3 0 0 1 d t x\nshort\n' >"$d/cases"

# The storage-manager device's inputs: the catalogue that mkarchive store
# writes, the metadata files of our directory storage manager it fills,
# and sm_versions files.
mkdir -p "$reg/sm"
printf 'block 8192\nhost srv\nspace 1 name=rootdbs\nspace 2 name=data\nchunk 1 space=1 units=16 path=c1\nchunk 2 space=2 units=8 path=c2\nlog id=5 pages=2\n' >"$reg/sm.desc"
XBSADIR_ROOT="$reg/sm" "$bin/mkarchive" store --xbsa "$product/lib/xbsadir.so" --catalogue "$out/barcat/stored" \
  --base "$reg" "$reg/sm.desc" >/dev/null
printf '\x00\x01' | cat - "$out/barcat/stored" >"$out/barcat/stored_by_name"
printf '\x01\x02' | cat - "$out/barcat/stored" >"$out/barcat/stored_by_aid"
printf '\x02\x05' | cat - "$out/barcat/stored" >"$out/barcat/stored_by_log"
cp "$reg/sm/srv/srv/rootdbs/0/0-1.meta" "$out/xbsadir_meta/rootdbs"
cp "$reg/sm/srv/srv/0/5/0-1.meta" "$out/xbsadir_meta/log5"
d=$out/sm_versions
printf '1|1.1.0|vxm\n' >"$d/match"
printf '# versions\n2|1.0.0|old\n1|1.0.0|varnek\n1|1.1.0|dwr|extra\n' >"$d/several"
printf '1|0.9.0|abc\n1|0.8.0|def\n' >"$d/inconsistent"

# Stored DATETIME, INTERVAL and DECIMAL values (fuzz_mvu_stored.cpp): the
# word, the loader (0 DATETIME, 1 INTERVAL, 2 DECIMAL), the bytes.
d=$out/mvu_stored
printf '\x0E\x0A\x00\xC7\x14\x18\x03\x05\x0A\x07\x09' >"$d/ytos"
printf '\x0D\x4D\x01\xC2\x0C\x01\x02\x03\x2D\x3C' >"$d/day_to_f3"
printf '\x10\x02\x02\xC2\x01\x17\x2D\x00\x00\x00\x00\x00' >"$d/dec16_2"
printf '\x20\x01\x02\xC2\x01\x17\x2D\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$d/dec32_1"
printf '\x0E\x0F\x00\xC7\x14\x18\x03\x05\x0A\x07\x09' >"$d/bad_qualifier"

# Column values of a row image read back (fuzz_compress_column.cpp): the
# type index, the 16-bit length word, the row offset, the indicator byte
# (0xFF NULL), then the value's host bytes as the read-back holds them.
d=$out/compress_column
printf '\x00\x00\x05\x00\x00ab\x00' >"$d/char5"
printf '\x00\x00\x05\x00\xff' >"$d/char5_null"
printf '\x01\x00\x02\x00\x00\x01\x00' >"$d/smallint_1"
printf '\x02\x00\x04\x00\x00\x02\x01\x00\x00' >"$d/integer_258"
printf '\x05\x10\x02\x00\x00\x01\x00\x01\x00\x02\x00\x01\x32\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$d/dec16_2"
printf '\x09\x08\x04\x00\x00\x04\x08\x04\x00\x01\x00\x04\x00\x14\x18\x01\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$d/datetime_y2d"
{ printf '\x0a\x00\x38\x00\x00'; head -c 48 /dev/zero; printf '\x03\x00\x00\x00'; head -c 40 /dev/zero; } >"$d/byte_3"
printf '\x10\x00\x0a\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' >"$d/int8_5"
printf '\x14\x00\x01\x00\x00\x01' >"$d/boolean_t"
printf '\x15\x00\x08\x00\xff' >"$d/bigint_null"
printf '\x12\x00\x48\x03\x00' >"$d/opaque_at_3"

# Restored rows (fuzz_column_decode.cpp): the column count - 1, per column
# a type index and a 16-bit length, then the stored row.
d=$out/column_decode
# integer, varchar(10), decimal(8,2): 7, "abc", 12.34
printf '\x02\x02\x00\x04\x0C\x00\x0A\x05\x08\x02\x00\x00\x00\x07\x03abc\xC1\x0C\x22\x00\x00' >"$d/int_varchar_dec"
# lvarchar(8) holding 10 characters, boolean true, bigint 5
printf '\x02\x13\x00\x08\x14\x00\x01\x15\x00\x08\x00\x0B\x00abcdefghij\x00\x01\x00\x00\x00\x00\x00\x00\x00\x05' >"$d/lvarchar_bool_bigint"
# varchar(10) "abc", smart blob (NULL flag after 1 byte of padding), integer
{ printf '\x02\x0C\x00\x0A\x12\x00\x48\x02\x00\x04\x03abc\x01'; head -c 72 /dev/zero; printf '\x00\x00\x10\x92'; } >"$d/sblob_padding"
# char(5), BYTE NULL descriptor, smallfloat NULL, rowid tracking column
{ printf '\x03\x00\x00\x05\x0A\x00\x38\x04\x00\x04\x18\x00\x04ab   '; head -c 38 /dev/zero; printf '\x00\x01'; head -c 16 /dev/zero; printf '\xff\xff\xff\xff'; } >"$d/char_byte_null"

# Rows of every column type as mkarchive stores them (`mkarchive rows`:
# one line of hex digits per row), behind the header of their columns.
cat >"$reg/rows.desc" <<'EOF2'
space 1 name=rootdbs
chunk 1 space=1 units=64 path=rows_c1
partition-partition space=1 chunk=1 page=16 pages=4
table all space=1 extents=1:24:8 flags=4
column all c char(5)
column all si smallint
column all i integer
column all f float
column all sf smallfloat
column all de decimal(10,3)
column all d date
column all dt datetime(3594)
column all v varchar(10)
column all iv interval(2122)
column all i8 int8
column all lv lvarchar(30)
column all b boolean
column all bi bigint
column all by byte
column all tx text
row all abc|-7|123456|2.5|-0.25|-1234.567|2026-12-14|2026-12-14 10:11:12|\N|-3 04:05:06|-99|long text|t|-5|0x0102|\N
rows all count=12
EOF2
# count - 1, then type index and 16-bit length per column (fuzz_column_decode's table)
hdr='\x0f\x00\x00\x05\x01\x00\x02\x02\x00\x04\x03\x00\x08\x04\x00\x04\x05\x0a\x03\x07\x00\x04\x09\x0e\x0a\x0c\x00\x0a\x0d\x08\x4a\x10\x00\x0a\x13\x00\x1e\x14\x00\x02\x15\x00\x08\x0a\x00\x38\x0b\x00\x38'
n=0
"$bin/mkarchive" rows "$reg/rows.desc" all | while read -r hex; do
  n=$((n + 1))
  { printf "$hdr"; printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')"; } >"$out/column_decode/mkarchive_row_$n"
done

# Archived pages cut into row pieces (fuzz_row_pieces.cpp): the page size,
# then per page its type and logical page, a slot count, per slot a flag
# byte (1 continues), a length, the forward slot and logical page, the
# bytes; then a damage count.
d=$out/row_pieces
# home (logical page 1) -> remainder (2) -> remainder (3), in page order
printf '\x00\x06\x01\x01\x04\x00\x02abcd\x00\x0a\x01\x01\x04\x00\x03efgh\x00\x0d\x01\x00\x04\x00\x00ijkl\x00' >"$d/three_pieces"
# the same arriving last piece first
printf '\x00\x0d\x01\x00\x04\x00\x00ijkl\x00\x0a\x01\x01\x04\x00\x03efgh\x00\x06\x01\x01\x04\x00\x02abcd\x00' >"$d/last_first"
# two remainder pieces forwarding to each other
printf '\x01\x16\x01\x01\x01\x00\x06A\x00\x19\x01\x01\x01\x00\x05B\x00' >"$d/cycle"
# a partition-blob piece in two parts, and a damaged slot table
printf '\x02\x08\x01\x01\x03\x00\x03abc\x00\x0e\x01\x00\x03\x00\x00def\x01\x00\xff\xff' >"$d/blob_damaged"

# Rows of older table versions (fuzz_ipa_oplist.cpp): pages as the harness
# builds them (a count; per page its logical page, flags, word 16, slots as
# length and bytes, a damage count), then rows (version, length, bytes).
# The history: a INTEGER, b CHAR(4), c VARCHAR(5); d CHAR(3) default "x"
# added; b dropped; a made CHAR(8). The column entries, version and alter
# descriptors are the server's stored forms.
d=$out/ipa_oplist
ipa_tmp=$(mktemp -d)
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
ent() { le16 "$1"; printf '\x00\x00'; le16 "$2"; printf '\x00'; printf "\\x$(printf %02x "$3")"; }
vdesc() { le16 "$1"; printf '\x00\x00\x00\x00\x00\x00'; le32 "$2"; le32 "$3"; le32 0; le32 0; }
# a page: logical page, flags, word 16, then the files of its slots
pg() {
  local lp=$1 flags=$2 next=$3
  shift 3
  printf "\\x$(printf %02x "$lp")"; le16 "$flags"; le32 "$next"; printf "\\x$(printf %02x $#)"
  for f in "$@"; do le16 "$(wc -c <"$f")"; cat "$f"; done
  printf '\x00'
}
x=$ipa_tmp/x; printf 'x' >"$x"
{ le32 $((0x100010)); le32 0; le32 17; le16 3; head -c 30 /dev/zero; } >"$ipa_tmp/pdesc"
printf 'db1\000owner\000t1\000en_US\000' >"$ipa_tmp/names"
{ ent 0 8 0; ent 8 5 5; ent 14 3 0; } >"$ipa_tmp/pcols"
{ vdesc 0 $((0x30)) 14; vdesc 1 $((0x31)) 17; vdesc 2 $((0x32)) 13; } >"$ipa_tmp/vdescs"
{ ent 0 4 2; ent 4 4 0; ent 8 5 5; } >"$ipa_tmp/c30"
{ head -c 8 /dev/zero; ent 14 3 0; head -c 8 /dev/zero; printf '\x01\x00\x01\x00x\x00\x00\x00'; } >"$ipa_tmp/a30"
{ ent 0 4 2; ent 4 4 0; ent 8 5 5; ent 14 3 0; } >"$ipa_tmp/c31"
{ head -c 8 /dev/zero; ent 4 4 0; head -c 8 /dev/zero; printf '\x03\x00\x00\x00\x00\x00\x00\x00'; } >"$ipa_tmp/a31"
{ ent 0 4 2; ent 4 5 5; ent 10 3 0; } >"$ipa_tmp/c32"
{ ent 0 4 2; ent 0 8 0; le16 2; le16 0; le16 0; le16 8; printf '\x04\x00\x00\x00\x00\x00\x00\x00'; } >"$ipa_tmp/a32"
ipa_pages() {
  printf '\x05'
  pg $((0x10)) 2 $((0x20)) "$ipa_tmp/pdesc" "$ipa_tmp/names" "$1"
  pg $((0x20)) $((0x22)) 0 "$x" "$x" "$x" "$x" "$x" "$ipa_tmp/vdescs"
  pg $((0x30)) $((0x42)) 0 "$x" "$x" "$ipa_tmp/c30" "$x" "$x" "$ipa_tmp/a30"
  pg $((0x31)) $((0x42)) 0 "$x" "$x" "$ipa_tmp/c31" "$x" "$x" "$ipa_tmp/a31"
  pg $((0x32)) $((0x42)) 0 "$x" "$x" "$ipa_tmp/c32" "$x" "$x" "$ipa_tmp/a32"
}
ipa_rows() {
  printf '\x00\x0c\x00\x00\x00\x00\x2aabcd\x03xyz'
  printf '\x01\x0e\x00\x00\x00\x00\x07abcd\x02hizz '
  printf '\x02\x0d\x00\x00\x00\x00\x7b\x05helloq  '
  printf '\x03\x04\x00\x00\x00\x00\x01'
}
{ ipa_pages "$ipa_tmp/pcols"; ipa_rows; } >"$d/three_alters"
{ ipa_pages "$x"; ipa_rows; } >"$d/three_alters_unpacked"
# the same with a checksum added in the last alteration at offset 4
{ ent 0 4 2; ent 0 8 0; le16 2; le16 0; le16 0; le16 8; printf '\x04\x00\x00\x00\x00\x00\x00\x00'
  head -c 16 /dev/zero; le16 1; le16 0; le16 0; le16 4; printf '\x05\x00\x00\x00\x00\x00\x00\x00'; } >"$ipa_tmp/a32"
{ ipa_pages "$ipa_tmp/pcols"; ipa_rows; } >"$d/checksum_added"
# a version page naming itself
{ printf '\x02'; pg $((0x10)) 2 $((0x20)) "$ipa_tmp/pdesc" "$ipa_tmp/names" "$x"
  pg $((0x20)) $((0x22)) $((0x20)) "$x" "$x" "$x" "$x" "$x" "$ipa_tmp/vdescs"; ipa_rows; } >"$d/version_loop"
rm -rf "$ipa_tmp"

# Row dictionaries (fuzz_row_expand.cpp): a dictionary built from stored
# rows, its image with rows it compressed, torn copies of them, and the
# sample rows for the harness's own build.
"$bin/rowdictseeds" "$out/row_expand"

# External output files (fuzz_external.cpp): the format (0 raw, 1 raw in
# reversed target order, 2 delimited), the column count - 1, per column a
# type index and a length; per column its value (length, bytes), a NULL
# byte and for BYTE/TEXT a size; then row images (length, bytes).
d=$out/external
# integer 7, varchar(10) "abc", BYTE 00 AB
for m in 0 1 2; do
  { printf "\\x0$m"'\x02\x02\x04\x05\x0a\x06\x38'
    printf '\x04\x00\x00\x00\x07\x00\x04abc\x00\x00\x02\x00\xab\x00\x02'
    printf '\x40\x00\x00\x00\x07\x03abc'; head -c 56 /dev/zero
    printf '\x0c\x00\x00\x00\x08\x0bab'; } >"$d/int_varchar_byte_$m"
done
# char(5) "a|b\n" and text with escapes; a row cut inside a column
printf '\x02\x01\x00\x05\x07\x38\x06a|b\n\x00\x00\x04x\\y|\x00\x04\x3dab   '"$(head -c 56 /dev/zero | tr '\0' 'z')"'\x02ab' >"$d/char_text_escapes"

# The SQLIDEBUG trace: the mode and framing byte (fuzz_sqlidebug.cpp: 0x01
# text, 0x02 32-bit length, 0x04 the rest is the whole message), then
# statement texts with secrets, the messages of the trace tests, a level
# record and a connect event.
d=$out/sqlidebug
printf "\\x00select encrypt_aes('secret','pw') from t" >"$d/aes16"
printf "\\x02select encrypt_aes('secret','pw') from t" >"$d/aes32"
printf "\\x01set encryption password 'x' with hint 'later'" >"$d/password_text"
printf "\\x00select decrypt_char(col) from t where c = 'kept'" >"$d/decrypt_column"
printf "\\x00SELECT ENCRYPT_TDES('Secret'), decrypt_binary(\"b\" || 'c') FROM t" >"$d/upper_nested"
printf "\\x04\\x00\\x04\\x00\\x01\\x00\\x0a\\x00\\x02\\x00\\x01\\x00\\x0aencryption password 'abc'" >"$d/close_first"
printf '\x04\x00\x6e\x01\x3c' >"$d/level"
printf '\x04\x00\x70\x00\x00\x00\x04@srv\x00\x02c1' >"$d/event"
printf "\\x05\\x00\\x7e\\x00\\x08\\xff\\xfe\\x9f\\xfe\\x74\\xaa\\x72\\x93\\x00\\x0c" >"$d/capabilities"

# Routine texts: two bytes of length, a byte picking the word, the text
# (fuzz_routine_text.cpp).
d=$out/routine_text
rt() { printf "$1" >"$d/$2"; }
rt '\x00\x3c\x00create procedure p() define a int; let a = 1; end procedure;' procedure
rt '\x00\x22\x00create procedure p() end procedure; ' blank_after
rt '\x00\x60\x00Create dba function f() returning int external name '"'"'x'"'"' language c' external
rt '\x00\x40\x00create procedure p() let s = '"'"'end procedure;'"'"'; end procedure;' string_end
rt '\x00\x30\x00create procedure p() {never closed' unclosed_brace
rt '\x00\x30\x00create procedure p() -- to the end' unclosed_dash
rt '\x00\x22\x00create row type r (a int) under p' under
rt '\x00\x30\x00create row type r (a int) underline under p' underline
rt '\x00\x30\x01create distinct type d of type t under p;' of_type
rt '\x00\x30\x00create row type r (a '"'"'never closed) under p' unclosed_quote
rt '\x00\x30\x05cr\xc3\xa9ate {\xc3\xa9t\xc3\xa9} procedure \xc3\xa9t\xc3\xa9' utf8

# Log pages and records (fuzz_log_pages.cpp): mkarchive log backups of 32 KB
# blocks (8 pages a buffer) with every record type, spanning records, a blob
# run, control pages, a log switch and each damage kind; the volumes' blocks
# behind their header block. Single records are cut out of their pages.
d=$out/log_pages
lg=$reg/lg
mkdir -p "$lg"
every='record BEGIN xid=5 time=1700000000 user=100 pid=4242
record COMMIT xid=5 time=1700000100
record ROLLBACK xid=6
record BEGCOM xid=7
record BUILD xid=8 table=0x200005 first=16 next=32 nolog
record ERASE xid=9 partnum=0x100002
record CINDEX xid=10 unique cluster primary
record CLUSIDX xid=10
record DINDEX xid=11
record PNSIZES xid=12 partnum=0x100003 first=8 next=16
record ADDDBS xid=13 name=datadbs
record DRPDBS xid=14 name=datadbs number=3
record BLDCL xid=15 name=orders name2=shop first=4 next=8
record PBINSERT xid=16 partnum=0x100002 rowid=0x201 link=0x301
record PBDELETE xid=16 partnum=0x100002 rowid=0x202 link=0x302
record HINSERT xid=17 partnum=0x100002 rowid=0x101 text=abc last label=ins
record HDELETE xid=18 partnum=0x100002 rowid=0x103 link=7 text=abc
record HUPBEF xid=19 partnum=0x100002 rowid=0x104 text=old
record HUPAFT xid=19 partnum=0x100002 rowid=0x104 text=new
record RINSERT xid=20 partnum=0x100002 rowid=0x105 link=0x106 next=0x107 text=piece
record RDELETE xid=20 partnum=0x100002 rowid=0x105 link=0x106 compressed
record RUPBEF xid=20 partnum=0x100002 rowid=0x105
record RUPAFT xid=20 partnum=0x100002 rowid=0x105
record LCKLVL xid=21 partnum=0x100002 mode=page
record CLR xid=17 undo=@ins
record CKPOINT xid=0 open=1:17:17:0x18,22:16:17:0x400
record HUPDATE xid=22 partnum=0x100002 rowid=0x101 old=10 new=10 diffs=2:4142:4344
record RUPDATE xid=22 partnum=0x100002 rowid=0x101 diffs=0:41:42
record PTRENAME xid=23 partnum=0x100002
record DERASE xid=23 partnum=0x100002
record PTALTER xid=23 partnum=0x100002
record TRUNCATE xid=24 partnum=0x100002 reuse
record PNCOMPDICTADD xid=25 partnum=0x100002 column=-1 dict=0x301
record raw type=0 xid=26 bytes=0102
record raw type=120 xid=26
record raw type=200 xid=26 subsystem=1'
lgdesc() {
  printf 'block 32768\nspace 1\nchunk 1 space=1 units=64 path=c1\n%s\n' "$1" >"$lg/$2.desc"
  rm -rf "$lg/$2"
  "$bin/mkarchive" make --base "$lg" "$lg/$2.desc" "$lg/$2" >/dev/null
}
# The blocks of log volume $2 of make $1 behind the header block.
lgblocks() { tail -c +32769 "$lg/$1/logvol$2"; }
lgdesc "log id=17
$every
record raw type=200 xid=30 pad=9000
$every
log id=18
record ROLLBACK xid=31
log-tape flags=0x1
record ROLLBACK xid=32
log-tape flags=0x10
record ROLLBACK xid=33
log-blob bytes=70000
record ROLLBACK xid=34" every
{ printf '\x00\x07\x00'; lgblocks every 17; } >"$d/every_types"
{ printf '\x00\x07\x04'; lgblocks every 17; lgblocks every 18; } >"$d/log_switch"
{ printf '\x00\x00\x00'; lgblocks every 18; } >"$d/one_page_buffers"
{ printf '\x00\x03\x03\x11\x00\x18\x10\x00\x00\x11\x00\x00\x30\x00\x00'; lgblocks every 17; } >"$d/start_stop"
n=0
for kind in "log-checksum log=17 page=1" "log-page-number log=17 page=1 to=5" "log-frptr log=17 page=1 to=10" \
            "log-record-length label=bad to=0" "log-record-length label=bad to=200000"; do
  lgdesc "log id=17
$every
record raw type=200 xid=40 pad=5000 label=bad
$every
break $kind" "break_$n"
  { printf '\x00\x07\x00'; lgblocks "break_$n" 17; } >"$d/break_$n"
  n=$((n + 1))
done
# Single records of log 17 that lie within one page (page p of the volume
# is 4 KB unit p + 1 behind the header block).
i=0
while read -r id page off type xid len; do
  [ "$id" = 17 ] && [ $((off + len)) -le 4092 ] || continue
  { printf '\x01'; dd status=none if="$lg/every/logvol17" bs=1 skip=$((32768 + (page + 1) * 4096 + off)) count="$len"; } \
    >"$d/record_$i"
  i=$((i + 1))
  [ $i -ge 40 ] && break
done <"$lg/every/logrecords"

# Log records through the record filter (fuzz_log_filter.cpp): the single
# records of log 17 above, each as one record operation (length, log id,
# page), behind a common rollforward point; then drops and their end.
d=$out/log_filter
mkdir -p "$d"
i=0
while read -r id page off type xid len; do
  [ "$id" = 17 ] && [ $((off + len)) -le 4092 ] || continue
  { printf '\x09\x00'; printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $((len >> 8)))\x11\x00"
    printf "\\x$(printf %02x $((page & 255)))\\x00"
    dd status=none if="$lg/every/logvol17" bs=1 skip=$((32768 + (page + 1) * 4096 + off)) count="$len"; } \
    >"$d/record_$i"
  i=$((i + 1))
  [ $i -ge 40 ] && break
done <"$lg/every/logrecords"
cat "$d"/record_* >"$d/all_records"
{ printf '\x00\x04\x01\x05\x05\x00\x01\x02\x05'; cat "$d/record_0"; printf '\x04\x00\x06\x03\x06'; } >"$d/drops"

# Staged records through the row-image walkers (fuzz_row_images.cpp): each
# row, update and blob record of log 17 above as the record in hand (the
# walker by its type), followed by the two records the log holds after it,
# as the stager would have staged them. Records are cut from their pages.
d=$out/row_images
mkdir -p "$d"
cut_record() { dd status=none if="$lg/every/logvol17" bs=1 skip=$((32768 + ($1 + 1) * 4096 + $2)) count="$3"; }
u16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
mapfile -t recs < <(awk '$1 == 17 && $3 + $6 <= 4092' "$lg/every/logrecords")
i=0
for k in "${!recs[@]}"; do
  read -r id page off type xid len <<<"${recs[$k]}"
  case $type in
    40|41|44|45) op=0 ;; 42|43|46|47) op=1 ;; 73|74) op=2 ;; 38|39) op=3 ;; *) continue ;;
  esac
  {
    printf "\\x0$op\\x00"; u16 256; u16 40
    for j in 0 1 2; do
      [ $((k + j)) -lt ${#recs[@]} ] || break
      read -r _ p o _ _ l <<<"${recs[$((k + j))]}"
      u16 "$l"; cut_record "$p" "$o" "$l"
    done
  } >"$d/staged_$i"
  i=$((i + 1))
done

# Large-object header pages of a smart-blob space (fuzz_sblob.cpp): per page
# a logical page byte, a slot count, per slot a 16-bit length and the row,
# then a count of byte overwrites. Rows as the header partition holds them:
# a header ("SBHE") of an object of N extents (entry i: chunk 5, page 10 i,
# logical page 3 i; the end entry chunk 0) and its map pieces ("SBLM").
d=$out/sblob
mkdir -p "$d"
sb_tmp=$(mktemp -d)
zeros() { head -c "$1" /dev/zero; }
sb_int8() { le32 "$1"; le32 0; printf '\x01\x00\x00\x00'; }
sb_entry() { if [ "$1" -eq "$2" ]; then le32 0; le32 0; else le32 5; le32 $((10 * $1)); fi; sb_int8 $((3 * $1)); }
# sb_header OID COUNT CAP FIRST LAST
sb_header() {
  local held=$2 n=$(($2 - 1))
  [ "$3" -lt "$held" ] && held=$3
  printf 'SBHE'; zeros 8; le32 2; le32 3; le32 44; sb_int8 "$1"; zeros 56; le32 1; zeros 12; le32 0
  sb_int8 $((3 * 4068 * n)); zeros 108; le32 $((20 * $3)); le32 $(($5 & 0xffffffff)); le32 "$2"; zeros 8
  le32 $(($4 & 0xffffffff))
  for i in $(seq 0 $((held - 1))); do sb_entry "$i" "$n"; done
  zeros $((20 * ($3 - held)))
}
# sb_piece NEXT FROM K N
sb_piece() { printf 'SBLM'; le32 $(($1 & 0xffffffff)); for i in $(seq "$2" $(($2 + $3 - 1))); do sb_entry "$i" "$4"; done; }
# sb_page LPAGE ROWFILE... (no overwrites)
sb_page() {
  printf "\\x$(printf %02x "$1")"; shift
  printf "\\x$(printf %02x $#)"
  for f in "$@"; do le16 "$(wc -c <"$f")"; cat "$f"; done
  printf '\x00'
}
sb_header 900 6 10 -1 -1 >"$sb_tmp/fits"
printf 'SBNU' >"$sb_tmp/nu"
sb_page 2 "$sb_tmp/fits" "$sb_tmp/nu" >"$d/header_fits"
r1=$(((7 << 8) + 1)); r2=$(((9 << 8) + 1))
sb_header 901 118 10 "$r1" "$r2" >"$sb_tmp/h"
sb_piece "$r2" 10 101 117 >"$sb_tmp/p1"
sb_piece -1 111 7 117 >"$sb_tmp/p2"
{ sb_page 4 "$sb_tmp/h"; sb_page 7 "$sb_tmp/p1"; sb_page 9 "$sb_tmp/p2"; } >"$d/two_pieces"
{ sb_page 9 "$sb_tmp/p2"; sb_page 4 "$sb_tmp/h"; sb_page 7 "$sb_tmp/p1"; } >"$d/two_pieces_last_first"
sb_piece $((0x401)) 111 7 117 >"$sb_tmp/loop"
{ sb_page 4 "$sb_tmp/h"; sb_page 7 "$sb_tmp/p1"; sb_page 9 "$sb_tmp/loop"; } >"$d/chain_loop"
rm -rf "$sb_tmp"

# Smart-blob pages followed by the table extraction (fuzz_sblob_scan.cpp):
# an archive from mkarchive with two smart large objects (one of two pages,
# one of two extents across chunks 4 and 6), the extent rows the restore
# would have recorded for them in front (24 bytes each, little-endian:
# chunk, page, pages, 64-bit size, logical page), then the volume cut into
# 4 KB pages; also with the small part limit, and with damaged records.
d=$out/sblob_scan
mkdir -p "$d" "$reg/sbs"
cat >"$reg/sbs/a.desc" <<EOD
block 32768
space 1 name=rootdbs
space 4 flags=0x8000 name=sbs
chunk 1 space=1 units=64 path=c1
chunk 4 space=4 units=32 path=c4
chunk 6 space=4 units=16 path=c6
partition-partition space=1 chunk=1 page=16 pages=4
partition-partition space=4 chunk=4 page=0 pages=4
table t space=1 database=src extents=1:24:4 flags=4
column t k integer
column t b blob
row t 1|\N
row t 2|\N
table LO_hdr_partn space=4 database=sbs extents=4:4:2
sblob chunk=4 extents=8:6
sblob chunk=6 extents=0:8
lo t row=1 column=b bytes=5000 seed=3
lo t row=2 column=b bytes=20000 extents=2 seed=4
EOD
rows='\x04\x00\x00\x00\x08\x00\x00\x00\x02\x00\x00\x00\x88\x13\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
rows+='\x04\x00\x00\x00\x0a\x00\x00\x00\x03\x00\x00\x00\x20\x4e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
rows+='\x06\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x20\x4e\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00'
"$bin/mkarchive" make --base "$reg/sbs" "$reg/sbs/a.desc" "$reg/sbs/out" >/dev/null
{ printf '\x00\x03'; printf "$rows"; cat "$reg/sbs/out/vol1"; } >"$d/good"
{ printf '\x01\x03'; printf "$rows"; cat "$reg/sbs/out/vol1"; } >"$d/parts"
for b in "sblob-entries chunk=4" "sblob-count chunk=6 to=9" "sblob-type chunk=6 record=2"; do
  n=${b%% *}_${b##*=}
  { cat "$reg/sbs/a.desc"; echo "break $b"; } >"$reg/sbs/b.desc"
  "$bin/mkarchive" make --base "$reg/sbs" "$reg/sbs/b.desc" "$reg/sbs/b" >/dev/null
  { printf '\x00\x03'; printf "$rows"; cat "$reg/sbs/b/vol1"; } >"$d/$n"
done
rm -rf "$reg/sbs"
