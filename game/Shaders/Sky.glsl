// Code shared by the sky programs. GLSL has no include: a stage that calls into a section
// carries an exact copy of it, from "begin" to "end", and a test keeps every copy identical to
// this file. Atmosphere lengths are in kilometres (ground 6360, top 6460).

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

// begin ViewRay
// The unit direction seen through the full-screen position uv (0..1) of the camera
// (cubeFace 0) or of cube face cubeFace - 1.
vec3 viewRay(vec2 uv, int cubeFace) {
    if (cubeFace > 0)
        return normalize(cubeFaceDirection(cubeFace - 1, uv.x * 2.0 - 1.0, uv.y * 2.0 - 1.0));
    // The projection is a symmetric perspective one, so its inverse is a scale of x and y; the
    // rotation's inverse is its transpose (the row-vector product).
    vec3 view = vec3((uv.x * 2.0 - 1.0) / projectionMatrix[0][0], (uv.y * 2.0 - 1.0) / projectionMatrix[1][1], -1.0);
    return normalize(view * mat3(rotationViewMatrix));
}
// end ViewRay

// begin Atmosphere
const float groundRadius = 6360.0;
const float topRadius = 6460.0;
const vec3 rayleighScattering = vec3(0.005802, 0.013558, 0.0331);
const vec3 ozoneAbsorption = vec3(0.00065, 0.001881, 0.000085);
const float mieScatteringBase = 0.00399;
const float mieExtinctionBase = 0.00444;

// Extinction per kilometre at `height` km above the ground with the haze multiplier.
vec3 atmosphereExtinction(float height, float haze) {
    return rayleighScattering * exp(-height / 8.0) + vec3(mieExtinctionBase * haze * exp(-height / 1.2)) +
           ozoneAbsorption * max(0.0, 1.0 - abs(height - 25.0) / 15.0);
}

// Distance from `origin` along the unit `direction` to the sphere of `radius` (outward), or -1.
float sphereExit(vec3 origin, vec3 direction, float radius) {
    float b = dot(origin, direction);
    float c = dot(origin, origin) - radius * radius;
    float d = b * b - c;
    if (d < 0.0)
        return -1.0;
    return -b + sqrt(d);
}

// Distance to the ground along the ray, or -1 when it misses the ground.
float groundHit(vec3 origin, vec3 direction) {
    float b = dot(origin, direction);
    float c = dot(origin, origin) - groundRadius * groundRadius;
    float d = b * b - c;
    if (d < 0.0 || b > 0.0)
        return -1.0;
    return -b - sqrt(d);
}

// Where the transmittance table keeps (height, cosine of the zenith angle).
vec2 transmittanceUv(float height, float cosZenith) {
    return vec2(cosZenith * 0.5 + 0.5, sqrt(clamp(height / (topRadius - groundRadius), 0.0, 1.0)));
}

float rayleighPhase(float cosAngle) { return 3.0 / (16.0 * 3.14159265) * (1.0 + cosAngle * cosAngle); }

float miePhase(float cosAngle) {
    const float g = 0.8;
    float k = 1.0 + g * g - 2.0 * g * cosAngle;
    return (1.0 - g * g) / (4.0 * 3.14159265 * k * sqrt(k));
}
// end Atmosphere
