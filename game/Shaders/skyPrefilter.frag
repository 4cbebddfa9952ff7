#version 330 core
// One roughness level of a cube map's reflections: the source sky filtered with the GGX
// distribution around each texel's direction, reading coarser source levels for wider lobes.

in vec2 screenUv;
out vec4 fragColor;

uniform samplerCube source;
uniform float sourceSize;
uniform float roughness;
uniform int face;

// begin SkyDirection
// The direction (not normalised) through face coordinates a (columns) and b (rows), each -1..1,
// of cube face 0..5 in OpenGL's order +X, -X, +Y, -Y, +Z, -Z.
vec3 cubeFaceDirection(int face, float a, float b) {
    if (face == 0) return vec3(1.0, -b, -a);
    if (face == 1) return vec3(-1.0, -b, a);
    if (face == 2) return vec3(a, 1.0, b);
    if (face == 3) return vec3(a, -1.0, -b);
    if (face == 4) return vec3(a, -b, 1.0);
    return vec3(-a, -b, -1.0);
}
// end SkyDirection

const int sampleCount = 32;

vec2 hammersley(int i) {
    uint bits = uint(i);
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return vec2(float(i) / float(sampleCount), float(bits) * 2.3283064365386963e-10);
}

void main() {
    vec3 n = normalize(cubeFaceDirection(face, screenUv.x * 2.0 - 1.0, screenUv.y * 2.0 - 1.0));
    float alpha = max(roughness * roughness, 0.002);
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 tangent = normalize(cross(up, n));
    vec3 bitangent = cross(n, tangent);
    float texelAngle = 4.0 * 3.14159265 / (6.0 * sourceSize * sourceSize);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int i = 0; i < sampleCount; i++) {
        vec2 xi = hammersley(i);
        float phi = 2.0 * 3.14159265 * xi.x;
        float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (alpha * alpha - 1.0) * xi.y));
        float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        vec3 h = normalize(tangent * (cos(phi) * sinTheta) + bitangent * (sin(phi) * sinTheta) + n * cosTheta);
        vec3 l = 2.0 * dot(n, h) * h - n;
        float facing = dot(n, l);
        if (facing <= 0.0)
            continue;
        float a2 = alpha * alpha;
        float d = cosTheta * cosTheta * (a2 - 1.0) + 1.0;
        float distribution = a2 / (3.14159265 * d * d);
        float sampleAngle = 4.0 / (float(sampleCount) * distribution + 0.0001);
        float level = max(0.0, 0.5 * log2(sampleAngle / texelAngle) + 1.0);
        sum += textureLod(source, l, level).rgb * facing;
        weight += facing;
    }
    fragColor = vec4(sum / max(weight, 0.0001), 1.0);
}
