#!/usr/bin/env bash
# Checks that the folders of src/ include only downward: a folder may include its own files and
# any folder on a lower layer, never one on its own layer or above. An include that runs against
# the order fails the check unless scripts/layer-exceptions.txt names it with its reason, and an
# exception that excuses nothing any more fails it too. An excused include never lets two folders
# include each other: when the folder it reaches includes the excused folder back, the check fails.
# Exceptions, one a line: FROM TO reason. FROM is a folder, a file (src/network/Server.cpp) or *
# for any folder; TO is a folder or an include path (ui/Window.h).
# Usage: scripts/check-layers.sh [source root, default src] [exception file, default
# scripts/layer-exceptions.txt]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-src}
root=${root%/}
exceptions=${2:-scripts/layer-exceptions.txt}
[ -f "$exceptions" ] || { echo "check-layers: no exception file $exceptions" >&2; exit 1; }
[ -d "$root" ] || { echo "check-layers: no source folder $root" >&2; exit 1; }

# The layers, from the ground up; folders on one line share a layer.
layers='core
graphics online content
simulation environment
network
bricks
saves
ui
render
vehicles
audio
tools
server
lua
client
app'

{ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z_]+/' "$root" \
    --include='*.h' --include='*.cpp' || true; } | LC_ALL=C sort |
awk -v root="$root" -v layers="$layers" -v exfile="$exceptions" '
BEGIN {
  n = split(layers, rows, "\n")
  for (i = 1; i <= n; i++) { m = split(rows[i], names, " "); for (j = 1; j <= m; j++) layer[names[j]] = i }
  # Exceptions: "FROM TO reason", FROM a folder, a file under src/ or *, TO a folder or an include path.
  while ((getline line < exfile) > 0) {
    exLine++
    if (line ~ /^[[:space:]]*(#|$)/) continue
    if (split(line, f, " ") < 3) { printf "%s:%d: an exception needs a reason: %s\n", exfile, exLine, line > "/dev/stderr"; bad = 1; continue }
    ex++; exFrom[ex] = f[1]; exTo[ex] = f[2]; exUsed[ex] = 0
  }
}
{
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2); lineNo = rest; sub(/:.*/, "", lineNo)
  inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
  rel = substr(file, length(root) + 2); from = rel; sub(/\/.*/, "", from)
  to = inc; sub(/\/.*/, "", to)
  if (from == to || !(to in layer)) next
  # The first include of each folder pair, for the check that no two folders include each other.
  if (!((from, to) in firstInclude)) firstInclude[from, to] = file ":" lineNo " includes \"" inc "\""
  if (!(from in layer)) { printf "%s: the folder \"%s\" has no layer; give it one in scripts/check-layers.sh\n", file, from > "/dev/stderr"; bad = 1; next }
  if (layer[to] < layer[from]) next
  upward++
  excused = 0
  for (i = 1; i <= ex; i++)
    if ((exFrom[i] == from || exFrom[i] == file || exFrom[i] == "src/" rel || exFrom[i] == "*") && (exTo[i] == to || exTo[i] == inc)) { excused = 1; exUsed[i] = 1 }
  if (excused && !((from, to) in excusedInclude)) excusedInclude[from, to] = file ":" lineNo " includes \"" inc "\""
  if (!excused) {
    printf "%s:%s: %s (layer %d) includes \"%s\" (layer %d)\n", file, lineNo, from, layer[from], inc, layer[to] > "/dev/stderr"
    bad = 1
  }
}
END {
  for (pair in excusedInclude) {
    split(pair, ends, SUBSEP)
    if ((ends[2], ends[1]) in firstInclude) {
      printf "%s (an exception), and %s: %s and %s include each other, which no exception may excuse\n", excusedInclude[pair], firstInclude[ends[2], ends[1]], ends[1], ends[2] > "/dev/stderr"
      bad = 1
    }
  }
  for (i = 1; i <= ex; i++)
    if (!exUsed[i]) { printf "%s: \"%s %s\" excuses nothing any more; remove it\n", exfile, exFrom[i], exTo[i] > "/dev/stderr"; bad = 1 }
  if (bad) { print "check-layers: includes run against the layer order (README.md, Layout)" > "/dev/stderr"; exit 1 }
  printf "check-layers: every include runs downward or is a listed exception (%d listed)\n", upward
}'
