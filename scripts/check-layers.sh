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

status=0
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
  # The server runs without a display or sound card: it never includes what draws, shows or
  # plays, though those folders stand below it, and no exception may excuse that.
  if (from == "server" && (to == "render" || to == "ui" || to == "audio")) {
    printf "%s:%s: the server includes \"%s\"; it never includes render/, ui/ or audio/ (DEVELOPING.md)\n", file, lineNo, inc > "/dev/stderr"
    bad = 1
    next
  }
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
}' || status=1

# What an include does not show: a forward declaration of a higher folder's type, and a function
# defined in a higher folder than the one that declares it. A namespace belongs to the folder of
# its name (qvl::server to server/, plain qvl to core/). No exception excuses either.
# The classes defined in headers, "file:line:text", for the qualified definitions below.
classes=$(grep -rnE '(^|[[:space:]>])(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(final[[:space:]]*)?(:[^:]|[{]|$)' \
    "$root" --include='*.h' || true)
mapfile -t sources < <(find "$root" \( -name '*.h' -o -name '*.cpp' \) -type f | LC_ALL=C sort)
awk -v root="$root" -v layers="$layers" -v classes="$classes" '
BEGIN {
  n = split(layers, rows, "\n")
  for (i = 1; i <= n; i++) { m = split(rows[i], names, " "); for (j = 1; j <= m; j++) layer[names[j]] = i }
  # The folder of each class defined in a header; a name defined in several folders keeps the lowest.
  n = split(classes, lines, "\n")
  for (i = 1; i <= n; i++) {
    line = lines[i]; file = line; sub(/:.*/, "", file)
    folder = substr(file, length(root) + 2); sub(/\/.*/, "", folder)
    text = substr(line, length(file) + 2); sub(/^[0-9]*:/, "", text); sub(/\/\/.*/, "", text)
    if (!match(text, /(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*/)) continue
    name = substr(text, RSTART, RLENGTH); sub(/^(class|struct)[ \t]+/, "", name)
    if (name == "final" || !(folder in layer)) continue
    if (!(name in classFolder) || layer[folder] < layer[classFolder[name]]) classFolder[name] = folder
    ownClass[folder, name] = 1
  }
}
# The folder a namespace path ("qvl server" and so on) belongs to; empty outside qvl.
function nsFolder(   i, path, parts, count) {
  path = ""
  for (i = 1; i <= depth; i++) if (kind[i] != "" && kind[i] != "{") path = path (path == "" ? "" : "::") kind[i]
  count = split(path, parts, "::")
  if (count == 0 || parts[1] != "qvl") return ""
  return count == 1 ? "core" : parts[2]
}
function inNamespaceScope() { return depth == 0 || kind[depth] != "{" }
function report(text, at) { printf "%s:%d: %s\n", FILENAME, at, text > "/dev/stderr"; bad = 1 }
FNR == 1 {
  depth = 0; inComment = 0; pending = ""; pendingLine = 0
  rel = substr(FILENAME, length(root) + 2); from = rel; sub(/\/.*/, "", from)
}
{
  line = $0
  # Comments, strings and characters out of the way, and preprocessor lines skipped.
  if (inComment) { if (!sub(/^([^*]|[*]+[^*\/])*[*]+\//, "", line)) next; inComment = 0 }
  gsub(/\/[*]([^*]|[*]+[^*\/])*[*]+\//, " ", line)
  if (match(line, /\/[*]/)) { line = substr(line, 1, RSTART - 1); inComment = 1 }
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line); gsub(/\047([^\047\\]|\\.)*\047/, "0", line)
  sub(/\/\/.*/, "", line)
  if (line ~ /^[ \t]*#/) next
  if (!(from in layer)) next
  while (match(line, /namespace[ \t]*[A-Za-z_:]*[ \t]*[{]|[{]|[}]|;|(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*;/)) {
    token = substr(line, RSTART, RLENGTH); before = pending substr(line, 1, RSTART - 1)
    # The line where the text before the token began: a definition is named where it starts.
    at = pendingLine ? pendingLine : FNR
    line = substr(line, RSTART + RLENGTH); pending = ""; pendingLine = 0
    if (token ~ /^namespace/) {
      name = token; sub(/^namespace[ \t]*/, "", name); sub(/[ \t]*[{]$/, "", name)
      kind[++depth] = name # an anonymous one adds nothing to the path
    } else if (token == "{") {
      # A function body opened in a lower folder'"'"'s namespace, or a qualified definition of a
      # member of a class that a lower folder'"'"'s header defines.
      if (inNamespaceScope() && before ~ /[)]/ && before !~ /=/ && before !~ /(^|[^A-Za-z0-9_])(class|struct|union|enum)[ \t]/) {
        owner = nsFolder()
        if (owner in layer && owner != from && layer[owner] < layer[from])
          report(sprintf("%s (layer %d) defines a function in the namespace of %s (layer %d)", from, layer[from], owner, layer[owner]), at)
        else if (match(before, /[A-Za-z_][A-Za-z0-9_]*::~?[A-Za-z_][A-Za-z0-9_]*[ \t]*[(]/)) {
          cls = substr(before, RSTART, RLENGTH); sub(/::.*/, "", cls)
          if (cls in classFolder && !((from, cls) in ownClass) && layer[classFolder[cls]] < layer[from])
            report(sprintf("%s (layer %d) defines a member of %s, which %s (layer %d) declares", from, layer[from], cls, classFolder[cls], layer[classFolder[cls]]), at)
        }
      }
      kind[++depth] = "{"
    } else if (token == "}") {
      if (depth > 0) depth--
    } else if (token == ";") {
    } else if (inNamespaceScope() && before !~ /(friend|enum)[ \t]*$/) {
      owner = nsFolder()
      name = token; sub(/^(class|struct)[ \t]+/, "", name); sub(/[ \t]*;$/, "", name)
      if (owner in layer && owner != from && layer[owner] >= layer[from])
        report(sprintf("%s (layer %d) declares %s of %s (layer %d)", from, layer[from], name, owner, layer[owner]), FNR)
    }
  }
  if (!pendingLine && line ~ /[^ \t]/) pendingLine = FNR
  pending = pending line " "
  if (length(pending) > 400) pending = substr(pending, length(pending) - 400)
}
END {
  if (bad) { print "check-layers: declarations or definitions run against the layer order (README.md, Layout)" > "/dev/stderr"; exit 1 }
  print "check-layers: no forward declaration or out-of-folder definition runs upward"
}' "${sources[@]}" || status=1
exit $status
