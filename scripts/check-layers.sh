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

# What an include does not show. A namespace belongs to the folder of its name (qvl::server to
# server/, qvl::client to all of client/, plain qvl to core/), and a file opens only its own
# folder's namespace or a lower one's: whatever it would declare in a higher one (a type, function,
# variable, enum or alias) is declared low and defined high. Also a forward declaration of a
# higher folder's type (class, struct or enum), and a definition in a higher folder of a lower
# folder's function, static data member or member function (operators and template arguments
# too), in its namespace or named with it. No exception excuses any of these.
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
  while (match(line, /namespace[ \t]*[A-Za-z_:]*[ \t]*[{]|[{]|[}]|;|(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*;|enum[ \t]+((class|struct)[ \t]+)?[A-Za-z_][A-Za-z0-9_]*[ \t]*(:[ \t]*[A-Za-z_][A-Za-z0-9_: \t]*)?;/)) {
    token = substr(line, RSTART, RLENGTH); before = pending substr(line, 1, RSTART - 1)
    # The line where the text before the token began: a definition is named where it starts.
    at = pendingLine ? pendingLine : FNR
    line = substr(line, RSTART + RLENGTH); pending = ""; pendingLine = 0
    if (token ~ /^namespace/) {
      name = token; sub(/^namespace[ \t]*/, "", name); sub(/[ \t]*[{]$/, "", name)
      kind[++depth] = name # an anonymous one adds nothing to the path
      owner = nsFolder()
      if (name != "" && owner in layer && owner != from && layer[owner] >= layer[from])
        report(sprintf("%s (layer %d) opens the namespace of %s (layer %d); a file declares only in its own folder'"'"'s namespace or a lower one'"'"'s", from, layer[from], owner, layer[owner]), FNR)
    } else if (token == "{") {
      # A function body opened in a lower folder'"'"'s namespace or named with it, or a qualified
      # definition of a member of a class that a lower folder'"'"'s header defines.
      if (inNamespaceScope()) {
        text = operatorsNamed(before)
        if (text ~ /[)]/ && text !~ /=/ && text !~ /(^|[^A-Za-z0-9_])(class|struct|union|enum)[ \t]/ &&
            match(text, /(::)?([A-Za-z_][A-Za-z0-9_]*(<[^()]*>)?[ \t]*::[ \t]*)*~?[A-Za-z_][A-Za-z0-9_]*(<[^()]*>)?[ \t]*[(]/))
          checkDefinition(substr(text, RSTART, RLENGTH), "function", at)
        else if (text !~ /[()]/)
          checkVariable(text, at) # a static data member initialised with braces
      }
      kind[++depth] = "{"
    } else if (token == "}") {
      if (depth > 0) depth--
    } else if (token == ";") {
      if (inNamespaceScope()) checkVariable(operatorsNamed(before), at)
    } else if (token ~ /^enum/) {
      if (inNamespaceScope()) {
        name = token; sub(/^enum[ \t]+((class|struct)[ \t]+)?/, "", name); sub(/[ \t]*(:.*)?;$/, "", name)
        forwardDeclaration(name)
      }
    } else if (inNamespaceScope() && before !~ /(friend|enum)[ \t]*$/) {
      name = token; sub(/^(class|struct)[ \t]+/, "", name); sub(/[ \t]*;$/, "", name)
      forwardDeclaration(name)
    }
  }
  if (!pendingLine && line ~ /[^ \t]/) pendingLine = FNR
  pending = pending line " "
  if (length(pending) > 400) pending = substr(pending, length(pending) - 400)
}
function forwardDeclaration(name,   owner) {
  owner = nsFolder()
  if (owner in layer && owner != from && layer[owner] >= layer[from])
    report(sprintf("%s (layer %d) declares %s of %s (layer %d)", from, layer[from], name, owner, layer[owner]), FNR)
}
# An operator'"'"'s name as a plain word, so that "operator==" or "operator()" reads as a name.
function operatorsNamed(text) {
  gsub(/operator[ \t]*[(][ \t]*[)]/, "operatorCall", text)
  gsub(/operator[ \t]*(new|delete)[ \t]*(\[[ \t]*\])?/, "operatorAlloc", text)
  gsub(/operator[ \t]*[^A-Za-z0-9_ \t(]+/, "operatorSign", text)
  gsub(/operator[ \t]+[A-Za-z_][A-Za-z0-9_:]*[ \t&*]*/, "operatorCast", text)
  return text
}
# A static data member defined out of its class: the declarator before any "=" or "[" is a
# qualified name. Aliases, friends and explicit instantiations name a class without defining in it.
function checkVariable(text,   head) {
  head = text; sub(/=.*/, "", head); sub(/\[.*/, "", head)
  if (head ~ /(^|[^A-Za-z0-9_])(using|typedef|friend|class|struct|union|enum|namespace|return)[ \t]/ || head ~ /[()]/) return
  if (match(head, /(::)?([A-Za-z_][A-Za-z0-9_]*(<[^()]*>)?[ \t]*::[ \t]*)+[A-Za-z_][A-Za-z0-9_]*[ \t]*$/) && RSTART > 1 &&
      substr(head, 1, RSTART - 1) ~ /[A-Za-z0-9_>*&][ \t]*$/)
    checkDefinition(substr(head, RSTART, RLENGTH), "static data member", at)
}
# A qualified name defined here ("qvl::bricks::Holder::get<int>(", "network::count("): it fails when
# its namespace, from the enclosing one and its own qualifiers, is a lower folder'"'"'s, or when a
# class it names is a lower folder'"'"'s.
function checkDefinition(name, what, at,   owner, parts, count, i, part, inQvl, cls) {
  gsub(/<[^()]*>/, "", name); gsub(/[ \t(]/, "", name)
  owner = nsFolder(); inQvl = owner != ""
  if (name ~ /^::/) { name = substr(name, 3); owner = ""; inQvl = 0 }
  count = split(name, parts, "::")
  for (i = 1; i < count; i++) {
    part = parts[i]
    if (!inQvl && i == 1 && part == "qvl") { inQvl = 1; owner = "core"; continue }
    # Within qvl a folder'"'"'s name names its namespace, as lookup finds it from any qvl::G.
    if (inQvl && part in layer && cls == "") { owner = part; continue }
    if (cls == "" && part in classFolder) cls = part
  }
  if (cls != "" && !((from, cls) in ownClass) && layer[classFolder[cls]] < layer[from])
    report(sprintf("%s (layer %d) defines a member of %s, which %s (layer %d) declares", from, layer[from], cls, classFolder[cls], layer[classFolder[cls]]), at)
  else if (owner in layer && owner != from && layer[owner] < layer[from])
    report(sprintf("%s (layer %d) defines a %s in the namespace of %s (layer %d)", from, layer[from], what, owner, layer[owner]), at)
}
END {
  if (bad) { print "check-layers: declarations or definitions run against the layer order (README.md, Layout)" > "/dev/stderr"; exit 1 }
  print "check-layers: no forward declaration or out-of-folder definition runs upward"
}' "${sources[@]}" || status=1
exit $status
