#!/bin/sh
# The strip of the package build (CMAKE_STRIP of scripts/package.sh): what dh_strip does, the
# symbols and the compilers' .comment and .note sections, which lintian names unneeded.
exec strip --remove-section=.comment --remove-section=.note "$@"
