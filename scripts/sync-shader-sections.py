#!/usr/bin/env python3
"""Copies the shared GLSL sections into every shader stage that carries them.

Shader stages are loaded as single files, so the uniform blocks and the shared lit-scene and sky
code are repeated in each stage between "// begin NAME" and "// end NAME" lines. The canonical
text lives in game/Shaders/*.glsl; tests/graphics/ShaderFiles_test.cpp fails when a copy differs.
Run this after changing a canonical section: it rewrites only the sections a stage already has.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
shaders = root / "game" / "Shaders"
section = re.compile(r"^// begin (\w+)\n.*?^// end \1\n", re.S | re.M)

canonical = {}
for glsl in sorted(shaders.glob("*.glsl")):
    for match in section.finditer(glsl.read_text()):
        canonical[match.group(1)] = match.group(0)

changed = 0
for folder in (shaders, root / "tests" / "data" / "shaders"):
    for stage in sorted(folder.rglob("*")):
        if stage.suffix not in (".vert", ".frag", ".geom", ".tesc", ".tese"):
            continue
        text = stage.read_text()
        synced = section.sub(lambda m: canonical.get(m.group(1), m.group(0)), text)
        if synced != text:
            stage.write_text(synced)
            changed += 1
            print(f"updated {stage.relative_to(root)}")
