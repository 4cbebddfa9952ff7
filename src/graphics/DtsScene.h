#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "graphics/DtsSequence.h"

struct aiScene;
struct aiString;

namespace qvl::graphics {

// Node trees deeper than this are refused: every walk over the tree recurses once per level.
constexpr size_t maxDtsNodeDepth = 1024;

// True when the path, lower-cased, ends in ".dts" (and is at least four characters long).
bool isDtsPath(std::string const& path);

// Reads the DTS shape at `path` (its downloaded copy when there is one) into a new assimp scene:
// one material per material name (a default one when the shape names none), the meshes of the
// largest detail level, then a mesh named "Collision" from a collision detail level if there is
// one, the node tree under a root "DtsShape" that turns the shape's z-up axes into y-up, and at
// most one animation "DtsSequences" holding every sequence on one track timed in keyframes.
// Appends one record per sequence with keyframes to `sequences` when it is not null. The caller
// owns the scene (delete it). Null, after one error line naming `path`, when the shape cannot be
// read or would need more than a bounded amount of memory.
aiScene* loadDtsScene(std::string const& path, std::vector<DtsSequence>* sequences);

// The same for a shape already in memory; `path` names it in messages and its folder is where
// textures are looked for.
aiScene* loadDtsSceneFromBytes(std::span<unsigned char const> bytes, std::string const& path,
                               std::vector<DtsSequence>* sequences);

// The texture file for a material in `folder` (which ends in "/" or is empty for the working
// folder): a file named like the material, compared without letter case, bare or with one of
// ".png", ".jpg", ".jpeg", ".bmp"; failing that, the first file named material + "." + anything.
// Empty when nothing fits or the folder cannot be listed. The result is folder + file name.
std::string findTexture(std::string const& folder, std::string const& materialName);

// assimp keeps at most 1023 bytes of a name; a longer name is stored empty rather than cut.
void setAiName(aiString& target, std::string const& name);

} // namespace qvl::graphics
