#version 330 core
// Every scene model: the mesh, instance and skinning layout of the model meshes. Instanced draws
// place each copy by its instance matrix; with the basic block's first switch on (item icons) the
// block's first matrix places the one draw instead. Skinned meshes add their bones' matrices,
// row SkinInstanceBase + instance of the skin texture.

layout(location = 0) in vec3 vertexPosition;
layout(location = 1) in vec3 vertexNormal;
layout(location = 2) in vec3 vertexTangent;
layout(location = 3) in vec3 vertexBitangent;
layout(location = 4) in vec2 vertexUv;
layout(location = 5) in vec4 instanceColor;
layout(location = 6) in uint instanceFlags;
layout(location = 7) in mat4 instanceMatrix;
layout(location = 11) in vec4 instanceHighlightColor;
layout(location = 12) in float instanceHighlightAmount;
layout(location = 14) in uvec4 boneIds;
layout(location = 15) in vec4 boneWeights;

uniform sampler2DArray SkinMatrices;
uniform int SkinBones;
uniform int SkinInstanceBase;
uniform int drawHiddenCasters;

// begin BasicUniforms
layout(std140) uniform BasicUniforms {
    mat4 firstMatrix;
    mat4 secondMatrix;
    mat4 thirdMatrix;
    ivec4 materialLayers; // PBR array layers: albedo, normal, metalness, roughness; -1 none
    int basicUnused208;
    int occlusionLayer;
    int drawSwitch1;
    int drawSwitch2;
    vec4 decalArea;
    vec4 flatAlbedo;
    float flatMetalness;
    float flatOcclusion;
    float flatRoughness;
    int basicZero;
};
// end BasicUniforms

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

out vec3 worldPosition;
out vec3 worldNormal;
out vec3 worldTangent;
out vec3 worldBitangent;
out vec2 uv;
out vec4 tint;
out vec4 highlight;
flat out uint flags;

const uint hiddenInstanceBit = 1u << 18;

mat4 bone(int row, uint j) {
    int x = int(j) * 4;
    return mat4(texelFetch(SkinMatrices, ivec3(x, row, 0), 0), texelFetch(SkinMatrices, ivec3(x + 1, row, 0), 0),
                texelFetch(SkinMatrices, ivec3(x + 2, row, 0), 0), texelFetch(SkinMatrices, ivec3(x + 3, row, 0), 0));
}

void main() {
    bool single = drawSwitch1 != 0;
    mat4 skin = mat4(1.0);
    if (SkinBones > 0) {
        int row = SkinInstanceBase + gl_InstanceID;
        skin = boneWeights.x * bone(row, boneIds.x) + boneWeights.y * bone(row, boneIds.y) +
               boneWeights.z * bone(row, boneIds.z) + boneWeights.w * bone(row, boneIds.w);
    }
    mat4 model = (single ? firstMatrix : instanceMatrix) * skin;
    vec4 world = model * vec4(vertexPosition, 1.0);
    mat3 toWorld = mat3(model);
    worldPosition = world.xyz;
    worldNormal = toWorld * vertexNormal;
    worldTangent = toWorld * vertexTangent;
    worldBitangent = toWorld * vertexBitangent;
    uv = vertexUv;
    // A single draw has no instance of its own: its instance attributes are not its.
    tint = single ? vec4(0.0) : instanceColor;
    highlight = single ? vec4(0.0) : vec4(instanceHighlightColor.rgb, instanceHighlightColor.a * instanceHighlightAmount);
    flags = single ? 0u : instanceFlags;
    gl_Position = projectionMatrix * viewMatrix * world;
    if (!single && (instanceFlags & hiddenInstanceBit) != 0u && drawHiddenCasters == 0)
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}
