"""Runs the host on a script as a terminal would (SIGINT handled, not
ignored as a shell's background job has it), sends it SIGINT after a
second, and prints how it ended: "ended STATUS" within 15 s, else "waited"
(and it is killed). What it printed goes to OUT.

Usage: interrupt_host.py OCTAVE_CLI SCRIPT OUT
"""
import os
import signal
import sys
import time

host, script, out = sys.argv[1:4]
child = os.fork()
if child == 0:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.execv(host, [host, "-qfH", script])
time.sleep(1)
os.kill(child, signal.SIGINT)
for _ in range(1500):
    pid, status = os.waitpid(child, os.WNOHANG)
    if pid == child:
        print("ended", os.waitstatus_to_exitcode(status))
        sys.exit(0)
    time.sleep(0.01)
os.kill(child, signal.SIGKILL)
os.waitpid(child, 0)
print("waited")
