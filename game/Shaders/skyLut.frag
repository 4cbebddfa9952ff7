#version 330 core
// The simulated sky's tables: lutPass 0 the transmittance to the top of the atmosphere by
// height and zenith angle, 1 an estimate of light scattered more than once, 2 the sky seen from
// the camera's height by longitude and elevation (single scattering plus that estimate) for a
// sun of radiance 1.

in vec2 screenUv;
out vec4 fragColor;

uniform int lutPass;
uniform float viewHeight;
uniform vec3 sunDirection;
uniform float mieScale;
uniform sampler2D TransmittanceLut;
uniform sampler2D MultiScatterLut;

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

vec3 transmittanceToSpace(float height, float cosZenith) {
    return texture(TransmittanceLut, transmittanceUv(height, cosZenith)).rgb;
}

vec3 transmittanceTable(vec2 uv) {
    float height = uv.y * uv.y * (topRadius - groundRadius);
    float cosZenith = uv.x * 2.0 - 1.0;
    vec3 origin = vec3(0.0, groundRadius + height, 0.0);
    vec3 direction = vec3(sqrt(max(0.0, 1.0 - cosZenith * cosZenith)), cosZenith, 0.0);
    if (groundHit(origin, direction) >= 0.0)
        return vec3(0.0);
    float pathLength = sphereExit(origin, direction, topRadius);
    const int steps = 40;
    float step = pathLength / float(steps);
    vec3 depth = vec3(0.0);
    for (int i = 0; i < steps; i++) {
        vec3 p = origin + direction * ((float(i) + 0.5) * step);
        depth += atmosphereExtinction(length(p) - groundRadius, mieScale) * step;
    }
    return exp(-depth);
}

// Light scattered more than once, by sun zenith cosine (x) and height (y): the sun light that
// reaches that height, spread evenly by a fraction of the scattering.
vec3 multiScatterTable(vec2 uv) {
    float height = uv.y * (topRadius - groundRadius);
    vec3 sunLight = transmittanceToSpace(height, uv.x * 2.0 - 1.0);
    return sunLight * rayleighScattering * 2.0 + vec3(0.02) * sunLight * mieScatteringBase;
}

vec3 skyView(vec2 uv) {
    float longitude = (uv.x - 0.5) * 2.0 * 3.14159265;
    float v = uv.y * 2.0 - 1.0;
    float elevation = sign(v) * v * v * 0.5 * 3.14159265;
    vec3 direction = vec3(cos(elevation) * cos(longitude), sin(elevation), cos(elevation) * sin(longitude));
    vec3 origin = vec3(0.0, groundRadius + viewHeight, 0.0);
    float pathLength = groundHit(origin, direction);
    if (pathLength < 0.0)
        pathLength = sphereExit(origin, direction, topRadius);
    vec3 sun = normalize(sunDirection);
    float cosAngle = dot(direction, sun);
    float phaseR = rayleighPhase(cosAngle), phaseM = miePhase(cosAngle);
    const int steps = 16;
    float step = pathLength / float(steps);
    vec3 throughput = vec3(1.0);
    vec3 light = vec3(0.0);
    for (int i = 0; i < steps; i++) {
        vec3 p = origin + direction * ((float(i) + 0.5) * step);
        float r = length(p);
        float height = r - groundRadius;
        vec3 up = p / r;
        vec3 extinction = atmosphereExtinction(height, mieScale);
        vec3 rayleigh = rayleighScattering * exp(-height / 8.0);
        float mie = mieScatteringBase * mieScale * exp(-height / 1.2);
        float sunCos = dot(up, sun);
        vec3 sunLight = transmittanceToSpace(height, sunCos);
        vec3 multiple = texture(MultiScatterLut, vec2(sunCos * 0.5 + 0.5, height / (topRadius - groundRadius))).rgb;
        vec3 scattered = (rayleigh * phaseR + mie * phaseM) * sunLight + (rayleigh + mie) * multiple;
        vec3 stepThrough = exp(-extinction * step);
        light += throughput * scattered * (1.0 - stepThrough) / max(extinction, vec3(1e-6));
        throughput *= stepThrough;
    }
    return light;
}

void main() {
    vec2 uv = screenUv;
    if (lutPass == 0)
        fragColor = vec4(transmittanceTable(uv), 1.0);
    else if (lutPass == 1)
        fragColor = vec4(multiScatterTable(uv), 1.0);
    else
        fragColor = vec4(skyView(uv), 1.0);
}
