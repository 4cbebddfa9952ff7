#!/usr/bin/env python3
"""Runs a command with its standard input on a pseudo-terminal of its own that nobody types on.

Usage: scripts/on-idle-terminal.py COMMAND [ARGUMENT...]

A test that reads standard input then waits as it would in a developer's terminal (and its
program's timeout catches it) instead of reading the end of the input at once, as it does on CI,
where there is no terminal, or from /dev/null. Standard output and standard error are left as they
are, so the output reaches the log unchanged; this program's own standard input is not touched,
so it works the same with a terminal, a pipe, /dev/null or none at all. The exit status is the
command's (128 + the signal's number when a signal ended it).
"""
import os
import signal
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: on-idle-terminal.py COMMAND [ARGUMENT...]\n")
        return 2
    typing, terminal = os.openpty()
    try:
        # close_fds keeps the typing end out of the command, so only this program holds it: the
        # terminal never reports an end of input while the command runs.
        child = subprocess.Popen(sys.argv[1:], stdin=terminal)
    except OSError as problem:
        sys.stderr.write("on-idle-terminal.py: %s: %s\n" % (sys.argv[1], problem.strerror))
        return 127
    finally:
        os.close(terminal)
    # A Ctrl-C at the real terminal reaches the command itself (it shares this program's process
    # group); a stop sent to this program alone is handed on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, frame: child.send_signal(received))
    status = child.wait()
    os.close(typing)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
