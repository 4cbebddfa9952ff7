#version 330 core
// The read-back of the simulated sky, one texel each: 0..8 the spherical-harmonic irradiance
// coefficients of the cube (same basis and factors as the sky box's), 9 the radiance at the
// horizon, 10 the radiance of the sky above.

out vec4 fragColor;

uniform samplerCube source;
uniform int level;
uniform float levelSize;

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

const float basisConstant[9] = float[9](0.2820948, 0.488603, 0.488603, 0.488603, 1.092548, 1.092548, 0.315392,
                                        1.092548, 0.546274);

float basis(int k, vec3 d) {
    if (k == 0) return 1.0;
    if (k == 1) return d.y;
    if (k == 2) return d.z;
    if (k == 3) return d.x;
    if (k == 4) return d.x * d.y;
    if (k == 5) return d.y * d.z;
    if (k == 6) return 3.0 * d.z * d.z - 1.0;
    if (k == 7) return d.x * d.z;
    return d.x * d.x - d.y * d.y;
}

vec3 ring(float elevation) {
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 16; i++) {
        float longitude = float(i) / 16.0 * 2.0 * 3.14159265;
        vec3 d = vec3(cos(elevation) * cos(longitude), sin(elevation), cos(elevation) * sin(longitude));
        sum += textureLod(source, d, float(level)).rgb;
    }
    return sum / 16.0;
}

void main() {
    int texel = int(gl_FragCoord.x);
    if (texel == 9) {
        fragColor = vec4(ring(0.03), 1.0);
        return;
    }
    if (texel == 10) {
        fragColor = vec4((ring(0.5) + ring(0.9) + ring(1.3)) / 3.0, 1.0);
        return;
    }
    if (texel > 10) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    int size = int(levelSize);
    vec3 sum = vec3(0.0);
    for (int face = 0; face < 6; face++)
        for (int j = 0; j < size; j++)
            for (int i = 0; i < size; i++) {
                float u = (float(i) + 0.5) / levelSize * 2.0 - 1.0;
                float v = (float(j) + 0.5) / levelSize * 2.0 - 1.0;
                float uv = 1.0 + u * u + v * v;
                float weight = 4.0 / (levelSize * levelSize * uv * sqrt(uv));
                vec3 d = normalize(cubeFaceDirection(face, u, v));
                sum += textureLod(source, d, float(level)).rgb * weight * basis(texel, d);
            }
    float band = texel == 0 ? 3.14159265 : (texel < 4 ? 2.0 * 3.14159265 / 3.0 : 3.14159265 / 4.0);
    fragColor = vec4(sum * basisConstant[texel] * basisConstant[texel] * band, 1.0);
}
