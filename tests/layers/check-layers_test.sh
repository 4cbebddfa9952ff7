#!/usr/bin/env bash
# Runs scripts/check-layers.sh on a copy of a small source tree (fixture/) that includes only
# downward or as its exception file allows, and on copies with one fault each: the clean tree
# passes; an upward include, an include within one layer, the server including the script host,
# two folders that include each other through an exception, an exception that excuses nothing, an
# exception without a reason and a folder without a layer each fail, naming the culprit; so do a
# file that opens a higher or same-layer folder's namespace, a forward declaration (class, struct
# or enum) of a higher folder's type, a lower folder's function, static data member, operator or
# member template defined in a higher folder (in its namespace or named with it) and the server
# including render/, ui/ or audio/.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-layers.sh
freshTree() { cp -r "$here/fixture" "$1"; }
runCheck() { "$check" "$1/src" "$1/exceptions.txt"; }
source "$here/../scripts/check-cases.sh"

case_ "a clean tree passes" 0 "(2 listed)" ":"
case_ "an added upward include fails" 1 \
    'src/core/Ground.h:4: core (layer 1) includes "network/Wire.h" (layer 4)' \
    'echo "#include \"network/Wire.h\"" >> src/core/Ground.h'
case_ "an include within one layer fails" 1 \
    'src/simulation/Step.h:1: simulation (layer 3) includes "environment/Sky.h" (layer 3)' \
    'mkdir src/simulation && echo "#include \"environment/Sky.h\"" > src/simulation/Step.h'
case_ "the server including the script host fails" 1 \
    'src/server/Handlers.h:2: server (layer 12) includes "lua/Script.h" (layer 13)' \
    'echo "#include \"lua/Script.h\"" >> src/server/Handlers.h'
case_ "two folders including each other through an exception fail" 1 \
    'src/server/Handlers.h:2 includes "network/Wire.h": network and server include each other' \
    'echo "#include \"network/Wire.h\"" >> src/server/Handlers.h'
case_ "a file exception excuses that file only" 1 \
    'src/network/Wire.h:4: network (layer 4) includes "server/Handlers.h" (layer 12)' \
    'echo "#include \"server/Handlers.h\"" >> src/network/Wire.h'
case_ "an exception that excuses nothing fails" 1 \
    '"src/network/Table.cpp server/Handlers.h" excuses nothing any more' \
    'sed -i "/server\/Handlers.h/d" src/network/Table.cpp'
case_ "an exception without a reason fails" 1 "an exception needs a reason" \
    'echo "lua server" >> exceptions.txt'
case_ "a folder without a layer fails" 1 'the folder "newfolder" has no layer' \
    'mkdir src/newfolder && echo "#include \"core/Ground.h\"" > src/newfolder/New.cpp'

# What includes do not show: forward declarations, out-of-folder definitions, and what the
# server never includes though it stands above it.
case_ "a forward declaration of a higher folder's type fails" 1 \
    'src/network/Wire.h:6: network (layer 4) declares ClientData of server (layer 12)' \
    'printf "\nnamespace qvl::server {\nclass ClientData;\n}\n" >> src/network/Wire.h'
case_ "a forward declaration in nested namespaces fails" 1 \
    'src/core/Ground.h:5: core (layer 1) declares Sky of environment (layer 3)' \
    'printf "namespace qvl {\nnamespace environment { struct Sky; }\n}\n" >> src/core/Ground.h'
case_ "a one-line forward declaration of a higher folder's type fails" 1 \
    'src/core/Ground.h:4: core (layer 1) declares Dynamic of simulation (layer 3)' \
    'printf "namespace qvl::simulation { class Dynamic; }\n" >> src/core/Ground.h'
case_ "forward declarations of lower and own folders' types pass" 0 "no forward declaration" \
    'printf "namespace qvl {\nclass SettingManager;\n}\nnamespace qvl::network { class Wire; struct Row; }\nnamespace qvl::server {\nclass Handlers;\nclass Player {\n    friend class qvl::lua::Script;\n};\n}\n" >> src/server/Handlers.h'
case_ "a function defined in a lower folder's namespace fails" 1 \
    'src/lua/Script.cpp:7: lua (layer 13) defines a function in the namespace of network (layer 4)' \
    'printf "\nnamespace qvl::network {\nint count(int a,\n          int b) {\n    return a + b;\n}\n}\n" >> src/lua/Script.cpp'
case_ "a member of a lower folder's class defined in a higher folder fails" 1 \
    'src/lua/Script.cpp:7: lua (layer 13) defines a member of Wire, which network (layer 4) declares' \
    'printf "namespace qvl::network {\nclass Wire {\n    int size();\n};\n}\n" >> src/network/Wire.h &&
     printf "\nnamespace qvl::lua {\nint network::Wire::size() { return 0; }\n}\n" >> src/lua/Script.cpp'
case_ "own functions and lower folders' declarations pass" 0 "no forward declaration" \
    'printf "namespace qvl::network {\nclass Wire;\n}\nnamespace qvl::lua {\nnamespace {\nint twice(int a) { return 2 * a; }\n}\nstruct Holder {\n    Holder(int a) : value(a) {}\n    int value;\n};\n}\n" >> src/lua/Script.cpp'
case_ "the server including the renderer fails" 1 \
    'src/server/Handlers.cpp:4: the server includes "render/Frame.h"; it never includes render/, ui/ or audio/' \
    'mkdir src/render && echo "#pragma once" > src/render/Frame.h && echo "#include \"render/Frame.h\"" >> src/server/Handlers.cpp'
case_ "the server including a window fails" 1 \
    'src/server/Handlers.h:2: the server includes "ui/Window.h"' \
    'echo "#include \"ui/Window.h\"" >> src/server/Handlers.h'
case_ "the server including the sound fails" 1 \
    'src/server/Handlers.cpp:4: the server includes "audio/Sound.h"' \
    'mkdir src/audio && echo "#pragma once" > src/audio/Sound.h && echo "#include \"audio/Sound.h\"" >> src/server/Handlers.cpp'

# Declared low, defined high: a lower folder's file that opens a higher folder's namespace, and
# the other forms of an out-of-folder definition.
case_ "a function declared in a higher folder's namespace fails" 1 \
    'src/network/Wire.h:5: network (layer 4) opens the namespace of lua (layer 13)' \
    'printf "\nnamespace qvl::lua { int f(int a); }\n" >> src/network/Wire.h'
case_ "a variable declared in a nested higher folder's namespace fails" 1 \
    'src/core/Ground.h:5: core (layer 1) opens the namespace of server (layer 12)' \
    'printf "namespace qvl {\nnamespace server {\nextern int count;\n}\n}\n" >> src/core/Ground.h'
case_ "an alias declared in a same-layer folder's namespace fails" 1 \
    'src/online/Feed.h:2: online (layer 2) opens the namespace of content (layer 2)' \
    'mkdir src/online && printf "#pragma once\nnamespace qvl::content { using Id = int; }\n" > src/online/Feed.h'
case_ "an enum class forward declaration of a higher folder's type fails" 1 \
    'src/network/Wire.h:5: network (layer 4) declares Mode of server (layer 12)' \
    'printf "namespace qvl::server {\nenum class Mode : int;\n}\n" >> src/network/Wire.h'
case_ "a lower folder's free function defined at global scope fails" 1 \
    'src/lua/Script.cpp:6: lua (layer 13) defines a function in the namespace of network (layer 4)' \
    'printf "\nint qvl::network::count() { return 0; }\n" >> src/lua/Script.cpp'
case_ "a lower folder's static data member defined in a higher folder fails" 1 \
    'src/lua/Script.cpp:7: lua (layer 13) defines a member of Wire, which network (layer 4) declares' \
    'printf "namespace qvl::network {\nclass Wire {\n    static int count;\n};\n}\n" >> src/network/Wire.h &&
     printf "\nnamespace qvl::lua {\nint network::Wire::count = 3;\n}\n" >> src/lua/Script.cpp'
case_ "a lower folder's operator defined in a higher folder fails" 1 \
    'src/lua/Script.cpp:6: lua (layer 13) defines a member of Wire, which network (layer 4) declares' \
    'printf "namespace qvl::network {\nclass Wire {\n    bool operator==(const Wire&) const;\n};\n}\n" >> src/network/Wire.h &&
     printf "\nbool qvl::network::Wire::operator==(const Wire& other) const {\n    return this == &other;\n}\n" >> src/lua/Script.cpp'
case_ "a lower folder's member template defined in a higher folder fails" 1 \
    'src/lua/Script.cpp:7: lua (layer 13) defines a member of Wire, which network (layer 4) declares' \
    'printf "namespace qvl::network {\nclass Wire {\n    template <typename T> T get();\n};\n}\n" >> src/network/Wire.h &&
     printf "\nnamespace qvl::lua {\ntemplate <>\nint network::Wire::get<int>() { return 0; }\n}\n" >> src/lua/Script.cpp'
case_ "own members, aliases and lower folders' constants pass" 0 "no forward declaration" \
    'printf "namespace qvl::lua {\nclass Script {\n    static int count;\n    bool operator==(const Script&) const;\n    template <typename T> T get();\n};\n}\n" >> src/lua/Script.h &&
     printf "namespace qvl::network {\nclass Wire {\n    static constexpr int size = 2;\n};\n}\n" >> src/network/Wire.h &&
     printf "\nnamespace qvl::lua {\nint Script::count = network::Wire::size;\nusing network::Wire;\nusing Size = decltype(network::Wire::size);\nconstexpr int limit = Wire::size;\nbool Script::operator==(const Script&) const { return true; }\ntemplate <>\nint Script::get<int>() { return count; }\n}\n" >> src/lua/Script.cpp'

finishCases
