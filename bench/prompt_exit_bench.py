"""Times trevask's exit after an interrupt at its prompt: starts trevask
without -y, waits for "OK to proceed (Y/N)? " on its output, sends SIGINT and
times until the process has ended (exit code 4), ROUNDS times; prints each
round, the median and the minimum. Run it on an instance, e.g. after
`bash scripts/demo` with README's exports ("Running it"):

    python3 bench/prompt_exit_bench.py build/product/bin/trevask [ROUNDS]

Nothing is written: the operator never answers.
"""
import subprocess, signal, time, sys, os
trevask = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
times = []
for r in range(rounds):
    p = subprocess.Popen([trevask], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    while b"OK to proceed" not in seen:
        b = os.read(p.stdout.fileno(), 4096)
        if not b: break
        seen += b
    t0 = time.monotonic()
    p.send_signal(signal.SIGINT)
    p.wait()
    t1 = time.monotonic()
    times.append(t1 - t0)
    print("round %d: exit %d after %.3f s" % (r + 1, p.returncode, t1 - t0))
times.sort()
print("median %.3f s, minimum %.3f s" % (times[len(times) // 2], times[0]))
