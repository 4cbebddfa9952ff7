#version 330 core
// One layer of the clouds' tiling 3D noise. noiseKind 0 (the shapes): red Perlin-Worley, green
// Worley noise of finer cells, blue fine value noise. noiseKind 1 (the detail): Worley noise of three sizes.

in vec2 screenUv;
out vec4 fragColor;

uniform int noiseKind;
uniform float size;
uniform int layer;

// Three random numbers in 0..1 for a whole-numbered cell (an integer hash: cheap everywhere).
vec3 hash3(vec3 cell) {
    uvec3 v = uvec3(ivec3(cell) + 4096) * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return vec3(v) * (1.0 / 4294967295.0);
}

// 1 at a feature point, falling to 0 a cell away; `cells` per period, so it tiles.
float worley(vec3 p, float cells) {
    vec3 cell = floor(p * cells);
    vec3 local = fract(p * cells);
    float nearest = 1.0;
    for (int z = -1; z <= 1; z++)
        for (int y = -1; y <= 1; y++)
            for (int x = -1; x <= 1; x++) {
                vec3 offset = vec3(x, y, z);
                vec3 point = hash3(mod(cell + offset, cells)) + offset;
                nearest = min(nearest, dot(point - local, point - local));
            }
    return 1.0 - sqrt(nearest);
}

float valueNoise(vec3 p, float cells) {
    vec3 cell = floor(p * cells);
    vec3 f = fract(p * cells);
    f = f * f * (3.0 - 2.0 * f);
    float corners[8];
    for (int i = 0; i < 8; i++) {
        vec3 corner = vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        corners[i] = hash3(mod(cell + corner, cells)).x;
    }
    float x0 = mix(mix(corners[0], corners[1], f.x), mix(corners[2], corners[3], f.x), f.y);
    float x1 = mix(mix(corners[4], corners[5], f.x), mix(corners[6], corners[7], f.x), f.y);
    return mix(x0, x1, f.z);
}

void main() {
    vec3 p = vec3(gl_FragCoord.xy, float(layer) + 0.5) / size;
    if (noiseKind == 0) {
        float fbm = valueNoise(p, 4.0) * 0.625 + valueNoise(p, 8.0) * 0.25 + valueNoise(p, 16.0) * 0.125;
        float cells = worley(p, 4.0);
        float shape = clamp(fbm * 0.6 + cells * 0.6 - 0.2, 0.0, 1.0);
        fragColor = vec4(shape, worley(p, 8.0), valueNoise(p, 32.0), 1.0);
    } else {
        fragColor = vec4(worley(p, 2.0), worley(p, 4.0), worley(p, 8.0), 1.0);
    }
}
