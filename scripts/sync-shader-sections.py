#!/usr/bin/env python3
"""Copies every shared GLSL section into the stages that carry it.

GLSL has no include, so a stage carries exact copies of the sections it needs, from a
"// begin NAME" line to its "// end NAME" line, and the shader file test holds every copy to the
canonical one. After editing a canonical file (UniformBlocks.glsl, LitScene.glsl, Sky.glsl,
Terrain.glsl in game/Shaders), run this to bring the copies along; it prints the files it changed.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SHADERS = os.path.join(ROOT, "game", "Shaders")
SECTION = re.compile(r"^// begin (\w+)\n.*?^// end \1\n", re.S | re.M)


def main():
    canonical = {}
    for name in sorted(os.listdir(SHADERS)):
        if name.endswith(".glsl"):
            with open(os.path.join(SHADERS, name)) as source:
                for match in SECTION.finditer(source.read()):
                    canonical[match.group(1)] = match.group(0)
    for name in sorted(os.listdir(SHADERS)):
        if os.path.splitext(name)[1] not in (".vert", ".frag", ".geom", ".tesc", ".tese"):
            continue
        path = os.path.join(SHADERS, name)
        with open(path) as stage:
            text = stage.read()
        synced = SECTION.sub(lambda m: canonical.get(m.group(1), m.group(0)), text)
        if synced != text:
            with open(path, "w") as stage:
                stage.write(synced)
            print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
