#!/usr/bin/env bash
# Runs scripts/check-layers.sh on a copy of a small source tree (fixture/) that includes only
# downward or as its exception file allows, and on copies with one fault each: the clean tree
# passes; an upward include, an include within one layer, the server including the script host,
# two folders that include each other through an exception, an exception that excuses nothing, an
# exception without a reason and a folder without a layer each fail, naming the culprit.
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

finishCases
