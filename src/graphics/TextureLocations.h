#pragma once

#include <array>
#include <cstdint>

namespace qvl::graphics {

// One fixed texture unit per sampler name, the same in every program: a texture bound to its
// unit serves every program without per-program sampler setup. Programs assign them right after
// linking, in the order of textureLocationNames.
enum TextureLocations : uint32_t {
    PBRArray = 0,
    DecalArray = 1,
    ShadowArray = 2,
    TintDepthArray = 3,
    TintColorArray = 4,
    Refraction = 5,
    Reflection = 6,
    PointShadowArray = 7,
    ScreenCopy = 8,
    ParticleTexture = 9,
    PointTintDepthArray = 10,
    PointTintColorArray = 11,
    SkyDay = 12,
    SkyNight = 13,
    RainMap = 14,
    GodRayMask = 15,
    TerrainHeights = 16,
    GrassSprites = 17,
    GrassCover = 18,
    TransmittanceLut = 19,
    MultiScatterLut = 20,
    SkyViewLut = 21,
    CloudTarget = 22,
    CloudNoise = 23,
    CloudDetail = 24,
    CloudHistory = 25,
    ProbeCube0 = 26,
    ProbeCube1 = 27,
    ProbeCube2 = 28,
    ProbeCube3 = 29,
    SkinMatrices = 30,
    BrickFaces = 31,
};

struct TextureLocationName {
    char const* name; // the sampler uniform's name in GLSL
    TextureLocations unit;
};

// Every sampler name with its unit, in the order programs assign them.
inline constexpr std::array<TextureLocationName, 32> textureLocationNames{{
    {"PBRArray", PBRArray},
    {"DecalArray", DecalArray},
    {"ShadowArray", ShadowArray},
    {"TintDepthArray", TintDepthArray},
    {"TintColorArray", TintColorArray},
    {"Refraction", Refraction},
    {"Reflection", Reflection},
    {"PointShadowArray", PointShadowArray},
    {"ScreenCopy", ScreenCopy},
    {"ParticleTexture", ParticleTexture},
    {"PointTintDepthArray", PointTintDepthArray},
    {"PointTintColorArray", PointTintColorArray},
    {"SkyDay", SkyDay},
    {"SkyNight", SkyNight},
    {"RainMap", RainMap},
    {"GodRayMask", GodRayMask},
    {"TerrainHeights", TerrainHeights},
    {"GrassSprites", GrassSprites},
    {"GrassCover", GrassCover},
    {"SkinMatrices", SkinMatrices},
    {"TransmittanceLut", TransmittanceLut},
    {"MultiScatterLut", MultiScatterLut},
    {"SkyViewLut", SkyViewLut},
    {"CloudTarget", CloudTarget},
    {"CloudNoise", CloudNoise},
    {"CloudDetail", CloudDetail},
    {"CloudHistory", CloudHistory},
    {"ProbeCube0", ProbeCube0},
    {"ProbeCube1", ProbeCube1},
    {"ProbeCube2", ProbeCube2},
    {"ProbeCube3", ProbeCube3},
    {"BrickFaces", BrickFaces},
}};

} // namespace qvl::graphics
