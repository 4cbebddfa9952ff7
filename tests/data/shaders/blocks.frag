#version 330 core
// Test program: the material's albedo layer, or its flat albedo when it has none.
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

uniform sampler2DArray PBRArray;
uniform sampler2DArray DecalArray;
uniform sampler2DArray SkinMatrices;
uniform int sampleOthers;
in vec2 texCoord;
out vec4 color;

void main() {
    if (materialLayers.x >= 0)
        color = texture(PBRArray, vec3(texCoord, float(materialLayers.x)));
    else
        color = flatAlbedo;
    if (sampleOthers == 7)
        color += texture(DecalArray, vec3(texCoord, 0.0)) + texture(SkinMatrices, vec3(0.0));
}
