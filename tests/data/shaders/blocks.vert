#version 330 core
// Test program: declares all five shared blocks and draws the flat quad over the whole screen.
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
// begin EnvironmentUniforms
layout(std140) uniform EnvironmentUniforms {
    vec3 sunDirection;
    float fogStart;
    vec3 lightDirection;
    float fogEnd;
    vec3 lightColor;
    float waveParameter;
    vec3 skyColor;
    float waterLevel;
    vec3 horizonColor;
    float waterHeight;
    vec4 environmentFrameZero;
    vec3 ambientColor;
    float lightFade;
    float rain;
    float wetness;
    float rainMapTop;
    float rainMapBottom;
    vec2 rainMapOrigin;
    float rainMapSize;
    float rainMapTexelSize;
    float fogHeight;
    float snow;
    float cover;
    float exposure; // how much the lit scene is brightened for the eyes: 1 by day, more in the dark
};
// end EnvironmentUniforms
// begin PointLightUniforms
layout(std140) uniform PointLightUniforms {
    int pointLightCount;
    float shadowTexelScale;
    int pointShadowsTinted;
    float pointLightPadding12;
    vec4 lightPositionRadius[32];
    vec4 lightColorShadowSlot[32];
    vec4 lightConeDirection[32];
    mat4 lightMatrices[48];
};
// end PointLightUniforms
// begin SkyUniforms
layout(std140) uniform SkyUniforms {
    vec3 dayIrradiance[9];   // spherical-harmonic irradiance of the day sky
    vec3 nightIrradiance[9];
    float skyNightAmount;
    int skyDayKind;          // 0 none, 1 image faces, 2 HDR panorama, 3 simulated
    int skyNightKind;
    float skyDayWeight;      // share of the lighting from each sky's image-based lighting
    float skyNightWeight;
    float skyReflectionLevels;
    vec2 skyPadding312;
    vec4 sunRadianceViewHeight; // the simulated sky's sun radiance and view height (km)
    vec3 moonColor;
    float sunAngle;
    float cloudCoverage;
    float cloudShadeA;
    float precipitation;
    float cloudTime;
    vec2 cloudOffset;
    float cloudShadeB;
    float cloudShadeC;
};
// end SkyUniforms

layout(location = 0) in vec3 position;
layout(location = 4) in vec2 uv;
out vec2 texCoord;

void main() {
    texCoord = uv;
    gl_Position = vec4(position.x, -position.z, 0.0, 1.0);
}
