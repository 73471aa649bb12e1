#!/bin/sh
# Installs the build into a scratch prefix (not the prefix it was configured
# with) and builds a small C program against it through pkg-config and
# through find_package (shared and static), then runs them.
#   check_install.sh <build dir> <source dir> <C compiler>
set -eu
BUILD=$1 SRC=$2 CC=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name wanboard.pc)")
libdir=$(cd "$pcdir/.." && pwd)
export LD_LIBRARY_PATH="$libdir" FUNDUS_REGION_DIR="$work"

# The pkg-config file finds the prefix from its own place.
includedir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=includedir wanboard)
[ "$(cd "$includedir" && pwd)" = "$prefix/include" ] ||
  { echo "wanboard.pc points at $includedir, not into $prefix"; exit 1; }
PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs wanboard >"$work/flags"
# shellcheck disable=SC2046
"$CC" -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/by-pkgconfig" "$SRC/tests/install/consumer.c" $(cat "$work/flags")
"$work/by-pkgconfig"

cmake -S "$SRC/tests/install" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$CC" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
"$work/consumer/consumer_static"
for f in include/wanboard.h include/fundus.h; do test -f "$prefix/$f" || { echo "missing $f"; exit 1; }; done
ls "$libdir" | grep -q '^libwanboard\.so\.1$' || { echo "missing libwanboard.so.1"; exit 1; }

# The command, its manual page, completion and documents are installed.
for f in bin/wanboard share/doc/wanboard/scenario.md share/doc/wanboard/examples/scenarios/lte-fallback.json \
         share/man/man1/wanboard.1 share/bash-completion/completions/wanboard; do
  test -f "$prefix/$f" || { echo "missing $f"; exit 1; }
done
# The command finds its libraries from its own place: the tree moved to
# another prefix, without LD_LIBRARY_PATH, still runs.
readelf -d "$prefix/bin/wanboard" | grep -q 'RUNPATH.*\$ORIGIN/\.\./' ||
  { echo "bin/wanboard has no \$ORIGIN-relative RUNPATH:"; readelf -d "$prefix/bin/wanboard" | grep -i path; exit 1; }
# play --help names the installed scenario format.
"$prefix/bin/wanboard" play --help | grep -q "share/doc/wanboard/scenario.md" ||
  { echo "play --help does not name the installed docs/scenario.md"; exit 1; }
mv "$prefix" "$work/moved"
version=$(env -u LD_LIBRARY_PATH "$work/moved/bin/wanboard" --version) ||
  { echo "the moved bin/wanboard does not start"; exit 1; }
echo "$version" | grep -q '^libwanboard [0-9]' || { echo "unexpected --version output: $version"; exit 1; }
# The moved program names the documentation where it now is.
env -u LD_LIBRARY_PATH "$work/moved/bin/wanboard" play --help | grep -q "$work/moved/share/doc/wanboard/scenario.md" ||
  { echo "the moved play --help does not name the moved docs/scenario.md"; exit 1; }
env -u LD_LIBRARY_PATH "$work/moved/bin/wanboard" --region "$work" wait --timeout 0 daemon 2>/dev/null && exit 1
echo "installed tree works through pkg-config and find_package (shared and static), and moved"
