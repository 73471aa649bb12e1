#!/bin/sh
# The exported interface is exactly the public header: every function declared
# in wanboard.h is defined by the shared library, and the library defines no
# other dynamic symbol (no platform, C++ runtime or internal symbol).
#   check_exports.sh <nm> <wanboard.h> <libwanboard.so>
set -eu
NM=$1 HEADER=$2 LIB=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Declarations: "WANBOARD_API <type> <name>(", possibly with "*" before the name.
sed -n 's/^WANBOARD_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$HEADER" | sort -u >"$tmp/declared"
"$NM" -D --defined-only "$LIB" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u >"$tmp/exported"

status=0
if ! [ -s "$tmp/declared" ]; then
  echo "no declarations found in $HEADER"
  exit 1
fi
missing=$(comm -23 "$tmp/declared" "$tmp/exported")
extra=$(comm -13 "$tmp/declared" "$tmp/exported")
if [ -n "$missing" ]; then
  echo "declared in the header but not exported:"; echo "$missing"; status=1
fi
if [ -n "$extra" ]; then
  echo "exported but not declared in the header:"; echo "$extra"; status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <"$tmp/declared") functions declared and exported, nothing else"
exit $status
