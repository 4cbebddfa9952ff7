#version 330 core
// The water surface: the reflection and refraction images mixed by the Fresnel term, or plain
// tinted water where they are not drawn, faded into the fog. From below, the surface shows the
// refracted world above without a reflection.

in vec3 worldPosition;
in vec3 surfaceNormal;
in vec4 clipPosition;
out vec4 fragColor;

uniform int useReflection;
uniform int useRefraction;
uniform int cameraUnderwater;
uniform sampler2D Reflection;
uniform sampler2D Refraction;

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

void main() {
    vec3 normal = normalize(surfaceNormal);
    vec3 toEye = normalize(cameraPosition - worldPosition);
    if (cameraUnderwater != 0)
        normal = -normal;
    vec2 screen = clipPosition.xy / max(clipPosition.w, 0.0001) * 0.5 + 0.5;
    vec2 ripple = normal.xz * 0.02;
    vec3 deep = vec3(0.05, 0.18, 0.22) * (ambientColor + lightColor * max(lightDirection.y, 0.0)) * exposure;
    vec3 refracted = useRefraction != 0 ? texture(Refraction, clamp(screen + ripple, 0.001, 0.999)).rgb : deep;
    refracted = mix(refracted, deep, 0.35);
    vec3 reflected = skyColor;
    if (useReflection != 0)
        reflected = texture(Reflection, clamp(vec2(screen.x, 1.0 - screen.y) + ripple, 0.001, 0.999)).rgb;
    float fresnel = 0.02 + 0.98 * pow(1.0 - max(dot(normal, toEye), 0.0), 5.0);
    if (cameraUnderwater != 0)
        fresnel = 0.0;
    vec3 colour = mix(refracted, reflected, clamp(fresnel, 0.0, 1.0));
    vec3 halfway = normalize(lightDirection + toEye);
    colour += lightColor * pow(max(dot(normal, halfway), 0.0), 200.0) * lightFade;
    float away = length(worldPosition - cameraPosition);
    float fog = clamp((away - fogStart) / max(fogEnd - fogStart, 0.001), 0.0, 1.0);
    fragColor = vec4(mix(colour, horizonColor, fog), 1.0);
}
