#!/usr/bin/env python3
# typed_line.py COMPLETION PROGRAM_DIR LINE: types LINE (a tab in it is the Tab key) into an
# interactive bash with bash-completion and COMPLETION loaded and PROGRAM_DIR first in PATH, and
# prints each word the shell then reads from the line, one a line: what readline inserted, quoting
# and all, as the user would run it.
import os
import pty
import select
import sys
import time

completion, program_dir, line = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    env = dict(os.environ, PATH=program_dir + ":" + os.environ["PATH"], PS1="$ ", TERM="dumb",
               INPUTRC="/dev/null", HISTFILE="/dev/null")
    os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)


def read_until(marker, deadline=30):
    out = b""
    end = time.monotonic() + deadline
    while marker not in out:
        if time.monotonic() > end:
            sys.exit("typed_line: no %r from bash; it said %r" % (marker, out))
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            out += os.read(fd, 4096)
    return out


def send(text):
    os.write(fd, text.encode())


send("source /usr/share/bash-completion/bash_completion; source '%s'; echo READY\n" % completion)
read_until(b"READY\r\n$ ")
# Readline takes what is typed in order, so a Tab completes what came before it.
send(line)
# Home, where the words are printed instead of run, and End, where the shell says it is done (in
# words that its echo of the line does not hold).
send("\x01printf '<%s>\\n' \x05; echo typed\"\" line\n")
out = read_until(b"typed line\r\n").decode(errors="replace")
for word in out.split("\r\n"):
    if word.startswith("<") and word.endswith(">"):
        print(word[1:-1])
send("exit\n")
os.waitpid(pid, 0)
