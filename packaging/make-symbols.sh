#!/bin/sh
# make-symbols.sh LIBRARY VERSION OUT: the symbols file of libplshared1, every symbol LIBRARY
# exports at VERSION, with the development package that builds against it.
set -eu
library=$1 version=$2 out=$3
mkdir -p "$(dirname "$out")"
# dpkg-gensymbols lists the symbols it found as new ones on stdout; the file is what counts.
dpkg-gensymbols -plibplshared1 -v"$version" -e"$library" -O"$out.tmp" >/dev/null
{ head -n 1 "$out.tmp"; echo "* Build-Depends-Package: libplshared-dev"; tail -n +2 "$out.tmp"; } >"$out"
rm -f "$out.tmp"
