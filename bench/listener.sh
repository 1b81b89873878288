# The test listener of the benchmark scripts, sourced by them: started with
# its output into a FIFO and waited for by its ready line (never by the
# clock), stopped and reaped. Uses the caller's $bin, $work and $server.

# start_listener ARGS...: $bin/testlisten ARGS $server; sets TL_PID and
# TL_DRAIN (the reader that keeps its output flowing). Exits the script
# when no ready line comes.
start_listener() {
  local fifo=$work/tl.fifo line ready=
  rm -f "$fifo"
  mkfifo "$fifo"
  "$bin/testlisten" "$@" "$server" >"$fifo" 2>"$work/tl.err" &
  TL_PID=$!
  exec {lfd}<"$fifo"
  rm -f "$fifo"
  for _ in $(seq 1 100); do
    IFS= read -r -t 60 line <&"$lfd" || break
    if [ "$line" = "testlisten: listening for @$server" ]; then ready=1; break; fi
  done
  cat <&"$lfd" >/dev/null &
  TL_DRAIN=$!
  exec {lfd}<&-
  [ -n "$ready" ] || { echo "the test listener did not start" >&2; kill "$TL_PID"; exit 1; }
}

# stop_listener: ends the listener and its reader.
stop_listener() {
  kill -TERM "$TL_PID" 2>/dev/null || true
  wait "$TL_PID" 2>/dev/null || true
  wait "$TL_DRAIN" 2>/dev/null || true
}
