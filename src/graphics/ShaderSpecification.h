#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// The CPU copies of the five uniform blocks that every program shares. Each struct is laid out
// byte for byte as its std140 block in game/Shaders/UniformBlocks.glsl, which every stage that
// uses a block carries an exact copy of: a field added here goes there too, at the same offset.

namespace qvl::graphics {

// Binding points of the five blocks.
enum UniformBinding : uint32_t {
    BasicBinding = 0,
    CameraBinding = 1,
    EnvironmentBinding = 2,
    PointLightBinding = 3,
    SkyBinding = 4,
};

// Per draw: object, material and mesh state.
struct BasicUniforms {
    glm::mat4 firstMatrix{1.0f};  // item icons put the icon's transform here
    glm::mat4 secondMatrix{1.0f}; // the client only writes the identity
    glm::mat4 thirdMatrix{1.0f};  // the client only writes the identity
    glm::ivec4 materialLayers{0}; // PBR array layers: albedo, normal, metalness, roughness (-1 none)
    int32_t unused208 = 0;
    int32_t occlusionLayer = 0;
    int32_t drawSwitch1 = 0; // 1 while terrain, bricks and item icons are drawn
    int32_t drawSwitch2 = 0; // 1 while terrain and bricks are drawn
    glm::vec4 decalArea{0.0f, 0.0f, 1.0f, 1.0f};
    glm::vec4 albedo{1.0f}; // flat albedo, red, green, blue, alpha
    float metalness = 0.0f;
    float occlusion = 1.0f;
    float roughness = 0.5f;
    int32_t zero = 0;
};

// Per view.
struct CameraUniforms {
    glm::mat4 projection{1.0f};
    glm::mat4 view{1.0f};
    glm::mat4 rotationView{1.0f}; // the view without translation
    glm::vec3 position{0.0f};
    float padding204 = 0.0f;
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    // A std140 block's size rounds up to 16 bytes: the shaders read 224, so the buffer holds 224.
    float padding220 = 0.0f;
};

// Per frame: day cycle, fog, water.
struct EnvironmentUniforms {
    glm::vec3 sunDirection{0.0f, 1.0f, 0.0f};
    float fogStart = 150.0f;
    glm::vec3 lightDirection{0.0f, 1.0f, 0.0f}; // the sun's, or its opposite at night
    float fogEnd = 290.0f;
    glm::vec3 lightColor{1.0f};
    float waveParameter = 0.0f; // the water surface's fourth wave parameter
    glm::vec3 skyColor{0.0f, 0.0f, 1.0f};
    float waterLevel = 0.0f;
    glm::vec3 horizonColor{1.0f};
    float waterHeight = 0.0f;  // 0 without water
    glm::vec4 frameZero{0.0f}; // zeroed by the client frame
    glm::vec3 ambientColor{0.0f};
    float lightFade = 1.0f;
    // Weather and the rain map (an overhead depth map of the world, see render::Rain).
    float rain = 0.0f;
    float wetness = 0.0f;
    float rainMapTop = 0.0f;       // world height at map depth 0
    float rainMapBottom = 0.0f;    // world height at map depth 1
    glm::vec2 rainMapOrigin{0.0f}; // world x and z of the map's corner
    float rainMapSize = 1.0f;      // world units across
    float rainMapTexelSize = 1.0f; // world units per map texel
    float fogHeight = 40.0f;
    float snow = 0.0f;
    float cover = 0.0f;    // how snowed-on open surfaces are
    float exposure = 1.0f; // how much the lit scene is brightened for the eyes
};

// Per frame: at most 32 point lights, at most 8 of them with cube shadows.
struct PointLightUniforms {
    static constexpr int maxLights = 32;
    static constexpr int maxShadowed = 8;
    int32_t lightCount = 0;
    float shadowTexelScale = 0.0f; // 2 / (face size - 6)
    int32_t shadowsTinted = 0;     // 1 while the tint layers hold this frame's casters
    float padding12 = 0.0f;
    glm::vec4 positionRadius[maxLights]{};      // position, radius
    glm::vec4 colorShadowSlot[maxLights]{};     // colour times brightness, shadow slot (-1 none)
    glm::vec4 coneDirection[maxLights]{};       // direction, cosine of half the cone angle
    glm::mat4 lightMatrices[maxShadowed * 6]{}; // slot * 6 + face
};

// Per frame: sky lighting. Irradiance coefficients use xyz; w is std140 padding. The sky box
// fills offsets 0 to 311; the simulated sky the fields from 320 on.
struct SkyUniforms {
    glm::vec4 dayIrradiance[9]{};
    glm::vec4 nightIrradiance[9]{};
    float nightAmount = 0.0f;
    int32_t dayKind = 0; // 0 none, 1 image faces, 2 HDR panorama, 3 simulated
    int32_t nightKind = 0;
    float dayWeight = 0.0f;   // share of the lighting from the day sky's image-based lighting
    float nightWeight = 0.0f; // the same for the night sky
    float reflectionLevels = 5.0f;
    float padding312[2] = {0.0f, 0.0f};
    glm::vec4 sunRadianceViewHeight{0.0f}; // sun radiance, view height in km
    glm::vec3 moonColor{0.15f, 0.18f, 0.3f};
    float sunAngle = 0.0f;
    float cloudCoverage = 0.0f;
    float cloudShadeA = 0.0f;
    float precipitation = 0.0f;
    float cloudTime = 0.0f;
    glm::vec2 cloudOffset{0.0f};
    float cloudShadeB = 1.5f;
    float cloudShadeC = 1.5f;
};

static_assert(offsetof(BasicUniforms, materialLayers) == 192);
static_assert(offsetof(BasicUniforms, unused208) == 208);
static_assert(offsetof(BasicUniforms, occlusionLayer) == 212);
static_assert(offsetof(BasicUniforms, drawSwitch1) == 216);
static_assert(offsetof(BasicUniforms, drawSwitch2) == 220);
static_assert(offsetof(BasicUniforms, decalArea) == 224);
static_assert(offsetof(BasicUniforms, albedo) == 240);
static_assert(offsetof(BasicUniforms, metalness) == 256);
static_assert(offsetof(BasicUniforms, occlusion) == 260);
static_assert(offsetof(BasicUniforms, roughness) == 264);
static_assert(offsetof(BasicUniforms, zero) == 268);
static_assert(sizeof(BasicUniforms) == 272);

static_assert(offsetof(CameraUniforms, position) == 192);
static_assert(offsetof(CameraUniforms, direction) == 208);
static_assert(sizeof(CameraUniforms) == 224);

static_assert(offsetof(EnvironmentUniforms, fogStart) == 12);
static_assert(offsetof(EnvironmentUniforms, lightDirection) == 16);
static_assert(offsetof(EnvironmentUniforms, fogEnd) == 28);
static_assert(offsetof(EnvironmentUniforms, lightColor) == 32);
static_assert(offsetof(EnvironmentUniforms, waveParameter) == 44);
static_assert(offsetof(EnvironmentUniforms, skyColor) == 48);
static_assert(offsetof(EnvironmentUniforms, waterLevel) == 60);
static_assert(offsetof(EnvironmentUniforms, horizonColor) == 64);
static_assert(offsetof(EnvironmentUniforms, waterHeight) == 76);
static_assert(offsetof(EnvironmentUniforms, frameZero) == 80);
static_assert(offsetof(EnvironmentUniforms, ambientColor) == 96);
static_assert(offsetof(EnvironmentUniforms, lightFade) == 108);
static_assert(offsetof(EnvironmentUniforms, rain) == 112);
static_assert(offsetof(EnvironmentUniforms, wetness) == 116);
static_assert(offsetof(EnvironmentUniforms, rainMapTop) == 120);
static_assert(offsetof(EnvironmentUniforms, rainMapBottom) == 124);
static_assert(offsetof(EnvironmentUniforms, rainMapOrigin) == 128);
static_assert(offsetof(EnvironmentUniforms, rainMapSize) == 136);
static_assert(offsetof(EnvironmentUniforms, rainMapTexelSize) == 140);
static_assert(offsetof(EnvironmentUniforms, fogHeight) == 144);
static_assert(offsetof(EnvironmentUniforms, snow) == 148);
static_assert(offsetof(EnvironmentUniforms, cover) == 152);
static_assert(offsetof(EnvironmentUniforms, exposure) == 156);
static_assert(sizeof(EnvironmentUniforms) == 160);

static_assert(offsetof(PointLightUniforms, shadowTexelScale) == 4);
static_assert(offsetof(PointLightUniforms, shadowsTinted) == 8);
static_assert(offsetof(PointLightUniforms, positionRadius) == 16);
static_assert(offsetof(PointLightUniforms, colorShadowSlot) == 528);
static_assert(offsetof(PointLightUniforms, coneDirection) == 1040);
static_assert(offsetof(PointLightUniforms, lightMatrices) == 1552);
static_assert(sizeof(PointLightUniforms) == 4624);

static_assert(offsetof(SkyUniforms, nightIrradiance) == 144);
static_assert(offsetof(SkyUniforms, nightAmount) == 288);
static_assert(offsetof(SkyUniforms, dayKind) == 292);
static_assert(offsetof(SkyUniforms, nightKind) == 296);
static_assert(offsetof(SkyUniforms, dayWeight) == 300);
static_assert(offsetof(SkyUniforms, nightWeight) == 304);
static_assert(offsetof(SkyUniforms, reflectionLevels) == 308);
static_assert(offsetof(SkyUniforms, sunRadianceViewHeight) == 320);
static_assert(offsetof(SkyUniforms, moonColor) == 336);
static_assert(offsetof(SkyUniforms, sunAngle) == 348);
static_assert(offsetof(SkyUniforms, cloudCoverage) == 352);
static_assert(offsetof(SkyUniforms, cloudTime) == 364);
static_assert(offsetof(SkyUniforms, cloudOffset) == 368);
static_assert(offsetof(SkyUniforms, cloudShadeB) == 376);
static_assert(sizeof(SkyUniforms) == 384);

} // namespace qvl::graphics
