"""Where a parallel run's CPU time goes: the thread that reads and scans (the process's first)
against the threads beside it, read from /proc while the run goes on. From the two, the time
the run would take with more cores: at least the first thread's own time, and at least the
whole CPU time spread over every core.

Each thread's time is its scheduler's count of nanoseconds on a core (/proc/PID/task/TID/
schedstat), sampled every few milliseconds: a thread's last few milliseconds before it ends may
be missed, which is why the total is taken from the kernel's account of the finished process.
"""
import os
import subprocess
import time

POLL_SECONDS = 0.004
CORES = (4, 8, 16)


def _task_times(pid):
    """{tid: nanoseconds on a core} for the process's threads alive now."""
    times = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                times[int(tid)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # the thread ended between the listing and the read
    return times


def thread_cpu(argv, stdin_text=None):
    """Runs argv (stdout to /dev/null); returns (wall s, total CPU s, first thread's CPU s)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    if stdin_text:
        proc.stdin.write(stdin_text.encode())
    proc.stdin.close()
    # keydist may run under `env`, which execs it in the same process: the pid stays the same.
    last = {}
    while True:
        last.update(_task_times(proc.pid))
        waited, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if waited:
            break
        time.sleep(POLL_SECONDS)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"bench: {' '.join(argv)} exited with {proc.returncode}")
    total = usage.ru_utime + usage.ru_stime
    first = min(last.get(proc.pid, 0) / 1e9, total)
    return wall, total, first


def projected(total, first, cores):
    """The run's time at `cores` cores: its first thread alone, or all its work spread."""
    return max(first, total / cores)


def print_thread_table(cases, best, runs=3):
    """For each (name, one-thread name, argv, answers): the measured best wall times at one and
    at the default threads, the CPU of the first thread and of the others (least of `runs`),
    and the times that follow at 4, 8 and 16 cores."""
    heads = " ".join(f"{f'at {n}':>7}" for n in CORES)
    print(f"\n{'parallel path':36} {'1 thr':>7} {'default':>7} {'first':>7} {'others':>7} {heads}"
          "   (seconds; CPU of the first thread and of the others)")
    for name, alone, argv, answers in cases:
        samples = [thread_cpu(argv, answers) for _ in range(runs)]
        _, total, first = min(samples, key=lambda s: s[1])
        at = " ".join(f"{projected(total, first, n):7.3f}" for n in CORES)
        print(f"{name:36} {best[alone][0]:7.3f} {best[name][0]:7.3f} {first:7.3f} "
              f"{total - first:7.3f} {at}")
