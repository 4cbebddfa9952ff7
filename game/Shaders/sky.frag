#version 330 core
// The sky behind the scene: the image skies (day and night cube maps blended by the night
// amount) or the simulated atmosphere with sun, moon, clouds and ground. simulatedPass 1 draws
// radiance into a face of the simulated sky's cube; the screen gets it tone mapped.

in vec2 screenUv;
out vec4 fragColor;

uniform int cubeFace;        // 0 the screen, 1..6 a face of the cube
uniform int simulatedPass;
uniform vec2 targetSize;
uniform vec3 groundRadiance;
uniform float groundDepth;   // camera height above the ground, world units
uniform vec3 horizonRadiance;
uniform int cloudsOn;
uniform int plainSkyShown;   // 0 outside a world (the main menu): a slot without a sky stays black
uniform samplerCube SkyDay;
uniform samplerCube SkyNight;
uniform sampler2D TransmittanceLut;
uniform sampler2D SkyViewLut;
uniform sampler2D CloudTarget;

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

// Where the sky view table keeps a direction: longitude across, elevation up with more rows
// near the horizon.
vec2 skyViewUv(vec3 direction) {
    float longitude = atan(direction.z, direction.x) / (2.0 * 3.14159265) + 0.5;
    float elevation = asin(clamp(direction.y, -1.0, 1.0)) / (0.5 * 3.14159265);
    return vec2(longitude, 0.5 + 0.5 * sign(elevation) * sqrt(abs(elevation)));
}

vec3 transmittanceToSpace(float height, vec3 direction) {
    return texture(TransmittanceLut, transmittanceUv(height, direction.y)).rgb;
}

vec3 simulatedRadiance(vec3 direction) {
    float height = sunRadianceViewHeight.w;
    vec3 origin = vec3(0.0, groundRadius + height, 0.0);
    vec3 radiance = texture(SkyViewLut, skyViewUv(direction)).rgb * sunRadianceViewHeight.rgb;
    float toGround = groundHit(origin, direction);
    vec3 sun = normalize(sunDirection);
    if (toGround < 0.0) {
        vec3 through = transmittanceToSpace(height, direction);
        float sunDisc = smoothstep(0.99985, 0.99995, dot(direction, sun));
        float moonDisc = smoothstep(0.99985, 0.99995, dot(direction, -sun));
        radiance += sunRadianceViewHeight.rgb * through * sunDisc * 40.0;
        radiance += moonColor * through * moonDisc * 40.0;
        // The moon's faint glow and the starless night sky.
        radiance += moonColor * 0.02 * max(0.0, -sun.y) * through;
    } else {
        // Below the horizon the screen shows the haze at the horizon (the terrain or water drawn
        // later covers it); the cube, which lights the scene, sees the ground fade into that haze.
        // The haze comes from the sky view table, not from the read-back, which would feed the
        // cube's own horizon back into itself.
        vec3 across = normalize(vec3(direction.x, 0.0, direction.z) + vec3(0.0001, 0.0, 0.0));
        vec3 haze = texture(SkyViewLut, skyViewUv(across)).rgb * sunRadianceViewHeight.rgb;
        float distance = groundDepth / max(-direction.y, 0.0001);
        radiance = simulatedPass != 0 ? mix(haze, groundRadiance, exp(-distance / 150.0)) : haze;
    }
    if (cloudsOn != 0) {
        vec4 clouds = texture(CloudTarget, screenUv);
        radiance = radiance * clouds.a + clouds.rgb;
    }
    return radiance;
}

void main() {
    vec3 direction = viewRay(screenUv, cubeFace);
    if (skyDayKind != 3) {
        // Level 0 is the sky itself: an HDR sky's other levels hold its reflections, blurred
        // per level, whose face seams would show through automatic level selection.
        // A slot without a sky (the plain colour) shows the environment's own sky colour, fading
        // into the fog colour toward the horizon, rather than the black stand-in cube bound there.
        vec3 plain = plainSkyShown == 0 ? vec3(0.0)
                                        : pow(max(mix(horizonColor, skyColor, smoothstep(-0.05, 0.35, direction.y)),
                                                  vec3(0.0)),
                                              vec3(1.0 / 2.2));
        vec3 day = skyDayKind == 0 ? plain : textureLod(SkyDay, direction, 0.0).rgb;
        vec3 night = skyNightKind == 0 ? plain : textureLod(SkyNight, direction, 0.0).rgb;
        fragColor = vec4(mix(day, night, skyNightAmount), 1.0);
        return;
    }
    vec3 radiance = max(simulatedRadiance(direction), vec3(0.0));
    if (simulatedPass != 0)
        fragColor = vec4(radiance, 1.0);
    else
        fragColor = vec4(pow(radiance / (1.0 + radiance), vec3(1.0 / 2.2)), 1.0);
}
