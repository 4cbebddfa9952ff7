#version 330 core
// The cloud layer, ray-marched between 1.5 and 3.5 km above the ground: rgb the light the
// clouds send toward the eye, alpha the share of the sky behind them that shows through.
// towardLight 1 marches from the camera toward the main light instead and leaves how much of
// it passes the clouds in alpha. The weather shapes them: coverage, cloudShadeA (density),
// cloudShadeB (the forward glow), cloudShadeC (the light they get from the sky), precipitation
// (darker, denser bases).

in vec2 screenUv;
out vec4 fragColor;

uniform int cubeFace;
uniform int cloudSteps;
uniform int frameIndex;
uniform vec3 lightningLight;
uniform int towardLight;
uniform sampler3D CloudNoise;
uniform sampler3D CloudDetail;
uniform sampler2D TransmittanceLut;
uniform sampler2D SkyViewLut;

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

const float cloudBottom = 1.5;
const float cloudTop = 3.5;

// The cloud shape at p: coverage, height profile and weather, without the fine detail.
float cloudShape(vec3 p, out float height, out vec3 at) {
    height = (length(p) - groundRadius - cloudBottom) / (cloudTop - cloudBottom);
    if (height < 0.0 || height > 1.0)
        return 0.0;
    at = vec3(p.x, height * 2.0, p.z) / 24.0 + vec3(cloudOffset.x, 0.0, cloudOffset.y) / 63.0;
    at.xz += cloudTime * 0.05;
    vec4 shape = textureLod(CloudNoise, at, 0.0);
    float base = shape.r * 0.7 + shape.g * 0.2 + shape.b * 0.1;
    float profile = smoothstep(0.0, 0.15, height) * smoothstep(1.0, 0.6, height);
    float density = clamp((base - (1.0 - cloudCoverage)) / max(cloudCoverage, 0.05), 0.0, 1.0) * profile;
    return density * (1.0 + precipitation * (1.0 - height)) * cloudShadeA;
}

float cloudDensity(vec3 p) {
    float height;
    vec3 at;
    float density = cloudShape(p, height, at);
    if (density > 0.0) {
        float detail = textureLod(CloudDetail, at * 6.0, 0.0).r;
        density = max(0.0, density - (1.0 - detail) * 0.15 * (1.0 - height) * cloudShadeA);
    }
    return density;
}

// Transmittance from p toward the light through three steps of the layer's shape.
float lightTransmittance(vec3 p, vec3 toLight) {
    float depth = 0.0;
    const float step = 0.45;
    float height;
    vec3 at;
    for (int i = 0; i < 3; i++)
        depth += cloudShape(p + toLight * (float(i) + 0.5) * step, height, at) * step;
    return exp(-depth * 30.0);
}

void main() {
    vec3 origin = vec3(0.0, groundRadius + sunRadianceViewHeight.w, 0.0);
    vec3 toLight = normalize(lightDirection);
    vec3 direction = towardLight != 0 ? toLight : viewRay(screenUv, cubeFace);
    if (direction.y < -0.02 || groundHit(origin, direction) >= 0.0) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    float start = sphereExit(origin, direction, groundRadius + cloudBottom);
    float end = min(sphereExit(origin, direction, groundRadius + cloudTop), start + 30.0);
    int steps = max(cloudSteps, 1);
    float step = (end - start) / float(steps);
    float jitter = towardLight != 0 ? 0.5 : fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715)) + float(frameIndex % 16) * 0.618034));

    bool sunUp = normalize(sunDirection).y >= 0.0;
    vec3 light = (sunUp ? sunRadianceViewHeight.rgb : moonColor) *
                 texture(TransmittanceLut, transmittanceUv(cloudBottom, toLight.y)).rgb;
    float cosAngle = dot(direction, toLight);
    float phase = mix(miePhase(cosAngle) * 2.0, 1.0 / (4.0 * 3.14159265), 0.5) * (0.5 + 0.5 * cloudShadeB);
    // Light from the sky above, from the sky view table (the frame's ambient colour comes from
    // the read-back of these clouds, which would feed them their own light).
    vec3 zenith = texture(SkyViewLut, vec2(0.5, 1.0)).rgb * sunRadianceViewHeight.rgb;
    vec3 skyLight = zenith * cloudShadeC * 0.5 + lightningLight;

    float through = 1.0;
    vec3 radiance = vec3(0.0);
    for (int i = 0; i < steps; i++) {
        vec3 p = origin + direction * (start + (float(i) + jitter) * step);
        float density = cloudDensity(p);
        if (density <= 0.0)
            continue;
        float extinction = density * 30.0;
        float stepThrough = exp(-extinction * step);
        if (towardLight == 0) {
            float lit = lightTransmittance(p, toLight);
            float powder = 1.0 - exp(-extinction * 0.6);
            vec3 scattered = light * lit * phase * (0.3 + 0.7 * powder) + skyLight;
            radiance += through * scattered * (1.0 - stepThrough);
        }
        through *= stepThrough;
        if (through < 0.01)
            break;
    }
    // Far clouds fade into the haze.
    float fade = exp(-max(0.0, start) / 60.0);
    fragColor = vec4(radiance * fade, mix(1.0, through, fade));
}
