#version 330 core
// Model depth seen through one light-space matrix (a sun cascade, a point-light face or the
// camera, for the god ray mask). Instances marked hidden still cast unless drawHiddenCasters is 0.

layout(location = 0) in vec3 vertexPosition;
layout(location = 7) in mat4 instanceMatrix;
layout(location = 6) in uint instanceFlags;
layout(location = 14) in uvec4 boneIds;
layout(location = 15) in vec4 boneWeights;

uniform sampler2DArray SkinMatrices;
uniform int SkinBones;
uniform int SkinInstanceBase;
uniform mat4 lightSpaceMatrix;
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
    gl_Position = lightSpaceMatrix * model * vec4(vertexPosition, 1.0);
    if (!single && (instanceFlags & hiddenInstanceBit) != 0u && drawHiddenCasters == 0)
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}
