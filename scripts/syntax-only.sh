#!/bin/sh
# Compiler launcher of the header check (cmake/Modules.cmake): runs the
# compile command it is given with -fsyntax-only, which parses and checks
# but emits nothing (the dependency file is still written), then leaves the
# empty object file the build expects, so that only a changed header is
# checked again.
out=
prev=
for arg in "$@"; do
  # The precompiled standard headers are built for real.
  [ "$arg" = "-emit-pch" ] && exec "$@"
  [ "$prev" = "-o" ] && out="$arg"
  prev="$arg"
done
"$@" -fsyntax-only || exit $?
[ -z "$out" ] || : >"$out"
