# The program's whole code: it ends at once with exit code 0. Only its version resource matters
# to the controller, which never runs it.
        .text
        .globl  start
start:
        xorl    %eax, %eax
        ret
