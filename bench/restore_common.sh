# What the restore benchmark scripts share, sourced by them (from the top of
# the tree): the release build of the programs they time, the work
# directory and the server name the client finds, and the test listener,
# started with its output into a FIFO and waited for by its ready line
# (never by the clock), stopped and reaped.

# bench_build TARGET...: builds the targets in $BUILD (default build,
# Release) unless TRV_BENCH_PREBUILT=1; sets build, product and bin.
bench_build() {
  build=${BUILD:-build}
  if [ "${TRV_BENCH_PREBUILT:-0}" != 1 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "${TRV_JOBS:-$(nproc)}" --target "$@" >/dev/null
  fi
  product=$(pwd)/$build/product
  bin=$product/bin
}

# bench_server NAME DIR: an empty work directory ($TRV_BENCH_DIR, else DIR),
# the server NAME in the product's registry and sqlhosts, and the
# environment a client of it needs exported; sets work and server.
bench_server() {
  server=$1
  work=${TRV_BENCH_DIR:-$2}
  rm -rf "$work"
  mkdir -p "$work"
  TRV_PLATFORM_ROOT=$product/etc/platform DIZUROZAVOR=$product scripts/seed-registry "$server" >/dev/null
  # Port 0: each start of the listener binds a port the system picks and
  # start_listener writes it into the entry.
  TRV_PLATFORM_ROOT=$product/etc/platform DIZUROZAVOR=$product scripts/seed-sqlhosts "$server" 0 >/dev/null
  export DIZUROZAVOR=$product TRV_PLATFORM_ROOT=$product/etc/platform VIZURURISERVER=$server VIZURURICONRETRY=0
  export PATH="$product/lib:$PATH"
}

# start_listener ARGS...: $bin/testlisten ARGS $server; sets TL_PID,
# TL_DRAIN (the reader that keeps its output flowing) and TL_PORT (the port
# the ready line names) and seeds the entry with that port. Exits the script when no ready line
# comes.
start_listener() {
  local fifo=$work/tl.fifo line ready=
  rm -f "$fifo"
  mkfifo "$fifo"
  # The entry names the port the last start bound: set back to 0, so that
  # this start binds a free one again (that port may be taken by now).
  scripts/seed-sqlhosts "$server" 0 >/dev/null
  "$bin/testlisten" "$@" "$server" >"$fifo" 2>"$work/tl.err" &
  TL_PID=$!
  exec {lfd}<"$fifo"
  rm -f "$fifo"
  for _ in $(seq 1 100); do
    IFS= read -r -t 60 line <&"$lfd" || break
    case $line in
      "testlisten: listening for @$server on port "*) ready=${line##* }; break ;;
    esac
  done
  cat <&"$lfd" >/dev/null &
  TL_DRAIN=$!
  exec {lfd}<&-
  [ -n "$ready" ] || { echo "the test listener did not start" >&2; kill "$TL_PID"; exit 1; }
  TL_PORT=$ready
  scripts/seed-sqlhosts "$server" "$ready" >/dev/null
}

# stop_listener: ends the listener and its reader.
stop_listener() {
  kill -TERM "$TL_PID" 2>/dev/null || true
  wait "$TL_PID" 2>/dev/null || true
  wait "$TL_DRAIN" 2>/dev/null || true
}
