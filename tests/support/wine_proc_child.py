#!/usr/bin/env python3
"""Stand-in for a Wine program in the process-control tests.

Modes (first argument):
  report              print what the process was given on stdout (argv,
                      working folder, pid, process group, the environment
                      exactly as exec received it, stdin, open descriptors
                      and where 0 to 2 lead), also to $WINE_PROC_REPORT when
                      set, and one line on stderr
  exit N              exit with status N
  signal N            end by signal N
  sleep S READY       write READY, then sleep S seconds
  ignore-term READY   ignore SIGTERM, write READY, sleep 30 s
  family READY [ignore-term]
                      fork a grandchild that sleeps 30 s (ignoring SIGTERM
                      when asked), write "pid grandchild" to READY, sleep 30 s
  zombie READY        fork a grandchild that exits at once and is never
                      reaped; write its pid to READY once it is a zombie
  burn S READY COMM stop|sleep
                      name the process COMM, use S seconds of processor time,
                      write READY, then stop itself or sleep 30 s
Every wait is bounded; nothing runs longer than about 30 s.
"""
import os
import signal
import sys
import time


def ready(path, text):
    tmp = path + ".part"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def fd_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


def report():
    """One "key hex(value)" line per item; lists repeat their key."""
    with open("/proc/self/environ", "rb") as f:
        raw = f.read()
    items = [("argv", a.encode("utf-8", "surrogateescape")) for a in sys.argv[1:]]
    items.append(("cwd", os.getcwd().encode()))
    items.append(("pid", str(os.getpid()).encode()))
    items.append(("pgid", str(os.getpgid(0)).encode()))
    items += [("environ", e) for e in raw.split(b"\0") if e]
    items.append(("stdin", sys.stdin.buffer.read()))
    items += [("fd", str(fd).encode()) for fd in range(3, 1024) if fd_open(fd)]
    for fd in (0, 1, 2):
        try:
            target = os.readlink("/proc/self/fd/%d" % fd)
        except OSError:
            target = ""
        items.append(("target%d" % fd, target.encode()))
    text = "".join("%s %s\n" % (k, v.hex()) for k, v in items)
    sys.stdout.write(text)
    sys.stdout.flush()
    sys.stderr.write("wine_proc_child: report on stderr\n")
    path = os.environ.get("WINE_PROC_REPORT")
    if path:
        ready(path, text)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "report"
    if mode == "report":
        report()
    elif mode == "exit":
        sys.exit(int(sys.argv[2]))
    elif mode == "signal":
        sig = int(sys.argv[2])
        if sig not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(sig, signal.SIG_DFL)
        os.kill(os.getpid(), sig)
        time.sleep(5)
        sys.exit(99)
    elif mode == "sleep":
        ready(sys.argv[3], str(os.getpid()))
        time.sleep(float(sys.argv[2]))
    elif mode == "ignore-term":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        ready(sys.argv[2], str(os.getpid()))
        time.sleep(30)
    elif mode == "family":
        ignore = len(sys.argv) > 3 and sys.argv[3] == "ignore-term"
        child = os.fork()
        if child == 0:
            if ignore:
                signal.signal(signal.SIGTERM, signal.SIG_IGN)
            # Written by the grandchild, so its disposition is set by then.
            ready(sys.argv[2], "%d %d" % (os.getppid(), os.getpid()))
            time.sleep(30)
            os._exit(0)
        time.sleep(30)
    elif mode == "zombie":
        child = os.fork()
        if child == 0:
            os._exit(0)
        deadline = time.time() + 10
        while time.time() < deadline:
            with open("/proc/%d/stat" % child) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    break
            time.sleep(0.01)
        ready(sys.argv[2], str(child))
        time.sleep(30)
    elif mode == "burn":
        with open("/proc/self/comm", "w") as f:
            f.write(sys.argv[4])
        want = float(sys.argv[2])
        deadline = time.time() + 20
        x = 0
        while time.time() < deadline:
            t = os.times()
            if t.user + t.system >= want:
                break
            for i in range(20000):
                x += i
        ready(sys.argv[3], str(os.getpid()))
        if sys.argv[5] == "stop":
            os.kill(os.getpid(), signal.SIGSTOP)
        time.sleep(30)
    else:
        sys.stderr.write("wine_proc_child: unknown mode %s\n" % mode)
        sys.exit(2)


main()
