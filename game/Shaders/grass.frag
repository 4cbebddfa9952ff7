#version 330 core
// Grass sprites: the clump's sprite layer, cut out by its alpha (or its alpha turned into
// coverage in a multisampled target), lit as the ground under it is: from above by the sky, the
// sun or moon and every point light (a player's flashlight lights the blades along with the ground
// between them), wet and snowed over with it. A blade stops where it reaches into a brick that
// stands on the ground.

in vec3 worldPosition;
in vec2 uv;
flat in float spriteLayer;
flat in float clumpGround;
in float shade;

uniform sampler2DArray GrassSprites;
uniform int alphaToCoverage;

// begin GrassCover
uniform vec3 GrassCoverArea; // x and z of the cover map's first corner, its side
uniform float GrassCoverTop;
uniform float GrassCoverBottom;
uniform sampler2D GrassCover;

// True where the cover map shows, at the point `xz`, a brick standing on the ground (its lowest
// surface within 2 units of `ground`) that begins below the height `below`. The map holds the
// lowest brick surface seen from above, as depth over its box.
bool grassCovered(vec2 xz, float ground, float below) {
    vec2 coverUv = (xz - GrassCoverArea.xy) / GrassCoverArea.z;
    if (any(lessThan(coverUv, vec2(0.0))) || any(greaterThanEqual(coverUv, vec2(1.0))))
        return false;
    float depth = textureLod(GrassCover, coverUv, 0.0).r;
    float brickY = mix(GrassCoverBottom, GrassCoverTop, depth);
    return depth < 1.0 && brickY > ground - 2.0 && brickY < below;
}
// end GrassCover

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

// begin LitScene
uniform mat4 lightSpaceMatricies[3];
uniform int shadowSoftness;
uniform bool coloredShadows;
uniform sampler2DArrayShadow ShadowArray;
uniform sampler2DArrayShadow TintDepthArray;
uniform sampler2DArray TintColorArray;
uniform samplerCube SkyDay;
uniform samplerCube SkyNight;

// Where the first cascade that covers the point sees it: xy texture coordinates, z depth,
// w the cascade's layer; w is -1 outside all three.
vec4 sunShadowCoordinates(vec3 worldPosition) {
    for (int i = 0; i < 3; i++) {
        vec4 p = lightSpaceMatricies[i] * vec4(worldPosition, 1.0);
        vec3 q = p.xyz / p.w * 0.5 + 0.5;
        if (all(greaterThan(q, vec3(0.002))) && all(lessThan(q, vec3(0.998))))
            return vec4(q, float(i));
    }
    return vec4(0.0, 0.0, 0.0, -1.0);
}

// The lit share of the sun light, 1 in full light, averaged over (2 softness + 1)^2 texels.
float sunShadow(vec4 coordinates, float bias) {
    if (coordinates.w < 0.0)
        return 1.0;
    vec2 texel = 1.0 / vec2(textureSize(ShadowArray, 0).xy);
    float sum = 0.0;
    float count = 0.0;
    for (int y = -shadowSoftness; y <= shadowSoftness; y++)
        for (int x = -shadowSoftness; x <= shadowSoftness; x++) {
            sum += texture(ShadowArray, vec4(coordinates.xy + vec2(x, y) * texel, coordinates.w,
                                             coordinates.z - bias));
            count += 1.0;
        }
    return sum / count;
}

// The colour the sun light keeps after passing through translucent bricks.
vec3 sunTint(vec4 coordinates, float bias) {
    if (!coloredShadows || coordinates.w < 0.0)
        return vec3(1.0);
    float clear = texture(TintDepthArray, vec4(coordinates.xy, coordinates.w, coordinates.z - bias));
    vec3 tint = texture(TintColorArray, vec3(coordinates.xy, coordinates.w)).rgb;
    return mix(tint, vec3(1.0), clear);
}

// The light from all around on a surface facing n: the environment's ambient colour, replaced by
// the irradiance of the skies' nine coefficients as far as their lighting weights reach.
vec3 litSceneAmbient(vec3 n) {
    float p[9] = float[9](1.0, n.y, n.z, n.x, n.x * n.y, n.y * n.z, 3.0 * n.z * n.z - 1.0, n.x * n.z,
                          n.x * n.x - n.y * n.y);
    vec3 day = vec3(0.0);
    vec3 night = vec3(0.0);
    for (int k = 0; k < 9; k++) {
        day += dayIrradiance[k] * p[k];
        night += nightIrradiance[k] * p[k];
    }
    vec3 sky = max(day, vec3(0.0)) * skyDayWeight + max(night, vec3(0.0)) * skyNightWeight;
    float share = clamp(skyDayWeight + skyNightWeight, 0.0, 1.0);
    return ambientColor * (1.0 - share) + sky / 3.14159265;
}

// The skies mirrored in a surface of the given roughness (0..1), from their prefiltered levels,
// times a Fresnel factor; black without image-based lighting.
vec3 litSceneReflection(vec3 worldPosition, vec3 normal, float roughness) {
    vec3 n = normalize(normal);
    vec3 view = normalize(worldPosition - cameraPosition);
    vec3 mirrored = reflect(view, n);
    float level = clamp(roughness, 0.0, 1.0) * skyReflectionLevels;
    vec3 sky = textureLod(SkyDay, mirrored, level).rgb * skyDayWeight +
               textureLod(SkyNight, mirrored, level).rgb * skyNightWeight;
    float gloss = 1.0 - clamp(roughness, 0.0, 1.0);
    float fresnel = mix(0.04, 1.0, pow(1.0 - max(dot(n, -view), 0.0), 5.0)) * gloss * gloss;
    return sky * fresnel;
}

// Ambient and main light on a surface of the given albedo and normal at a world position.
vec3 litSceneColor(vec3 albedo, vec3 worldPosition, vec3 normal) {
    vec3 n = normalize(normal);
    float facing = dot(n, normalize(lightDirection));
    vec3 direct = vec3(0.0);
    if (facing > 0.0) {
        vec4 coordinates = sunShadowCoordinates(worldPosition);
        float bias = 0.0005 + 0.0015 * (1.0 - facing);
        direct = lightColor * (facing * 0.06) * sunShadow(coordinates, bias) * sunTint(coordinates, bias);
    }
    return albedo * (litSceneAmbient(n) + direct);
}

// The brightest channel of a lit colour as shown: as it is up to the knee, then eased along a
// long tail that nears full brightness but never reaches it, so that a lamp ten or a hundred
// times too bright for the picture still shows where it is brighter. The tail leaves the knee
// at the slope of the straight part, so there is no edge where it begins.
float litSceneShoulder(float x) {
    const float knee = 0.5;
    const float tail = 0.25; // the smaller, the longer the tail
    if (x <= knee)
        return x;
    return 1.0 - (1.0 - knee) * pow(1.0 + (x - knee) / ((1.0 - knee) * tail), -tail);
}

// A lit colour as the eyes see it: the light of the sky and the sun or moon brightened by the
// exposure the client follows that light with (1 by day, more in the dark); what lamps (point
// and spot lights) added, `lamps` of `lit`, as bright as it is, for where a lamp shines the eyes
// adapt to the lamp. Where lamps add, the brightest channel goes through the shoulder and the
// other two are scaled alike: a lamp close by brightens a surface towards its own colour rather
// than clipping it to a flat white blob. A surface no lamp reaches keeps the colour the scene lit
// it with. Before fog, which fades to the sky's colour as drawn.
vec3 litSceneExposed(vec3 lit, vec3 lamps) {
    vec3 scene = max(lit - lamps, vec3(0.0)) * exposure;
    vec3 total = max(scene + lamps, vec3(0.0));
    float before = max(max(scene.r, scene.g), scene.b);
    float after = max(max(total.r, total.g), total.b);
    if (after <= before)
        return total;
    float shown = before + litSceneShoulder(after) - litSceneShoulder(before);
    return total * (shown / after);
}

// Distance fog toward the fog colour, thinner high above the ground.
vec3 litSceneFog(vec3 colour, vec3 worldPosition) {
    float distance = length(worldPosition - cameraPosition);
    float amount = clamp((distance - fogStart) / max(fogEnd - fogStart, 0.001), 0.0, 1.0);
    float low = exp(-max(worldPosition.y, 0.0) / max(fogHeight, 0.001));
    amount *= mix(0.6, 1.0, low);
    return mix(colour, horizonColor, amount);
}
// end LitScene

// begin RainMap
uniform sampler2D RainMap;

// 1 where the rain map sees nothing above the point (rain and snow reach it), 0 under cover and
// outside the map. The map holds depth from above: 0 at rainMapTop, 1 at rainMapBottom.
float weatherOpenToSky(vec3 worldPosition) {
    vec2 uv = (worldPosition.xz - rainMapOrigin) / rainMapSize;
    float span = rainMapTop - rainMapBottom;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || span <= 0.0)
        return 0.0;
    float depth = (rainMapTop - worldPosition.y) / span;
    float bias = (0.3 + 2.0 * rainMapTexelSize) / span;
    return depth <= texture(RainMap, uv).r + bias ? 1.0 : 0.0;
}
// end RainMap

// begin LitWeather
// Open surfaces darken as they get wet, and those facing up whiten under snow cover. `lit` is
// the surface's lit colour, before fog.
vec3 litSceneWeather(vec3 lit, vec3 worldPosition, vec3 normal) {
    if (wetness <= 0.0 && cover <= 0.0)
        return lit;
    float open = weatherOpenToSky(worldPosition);
    vec3 n = normalize(normal);
    float wet = wetness * open * (0.4 + 0.6 * clamp(n.y, 0.0, 1.0));
    lit *= mix(1.0, 0.55, wet);
    float snowed = cover * open * smoothstep(0.3, 0.8, n.y);
    if (snowed > 0.0)
        lit = mix(lit, litSceneColor(vec3(0.92, 0.94, 0.97), worldPosition, n), snowed);
    return lit;
}
// end LitWeather

// begin PointLighting
uniform sampler2DArrayShadow PointShadowArray;
uniform sampler2DArrayShadow PointTintDepthArray;
uniform sampler2DArray PointTintColorArray;

// The cube face (+X, -X, +Y, -Y, +Z, -Z) that sees a direction from the light.
int pointShadowFace(vec3 d) {
    vec3 a = abs(d);
    if (a.x >= a.y && a.x >= a.z)
        return d.x > 0.0 ? 0 : 1;
    if (a.y >= a.z)
        return d.y > 0.0 ? 2 : 3;
    return d.z > 0.0 ? 4 : 5;
}

// The light of a shadow slot that reaches a surface point, coloured by translucent casters.
vec3 pointShadow(int slot, vec3 worldPosition, vec3 n, vec3 lightPosition) {
    vec3 toLight = lightPosition - worldPosition;
    float distance = length(toLight);
    // Off the surface by a few texels at that distance, so a surface does not shadow itself.
    vec3 p = worldPosition + n * (0.02 + 2.0 * distance * shadowTexelScale) + toLight / max(distance, 0.0001) * 0.02;
    int layer = slot * 6 + pointShadowFace(p - lightPosition);
    vec4 clip = lightMatrices[layer] * vec4(p, 1.0);
    vec3 q = clip.xyz / clip.w * 0.5 + 0.5;
    float lit = texture(PointShadowArray, vec4(q.xy, float(layer), q.z));
    if (pointShadowsTinted == 0)
        return vec3(lit);
    float clear = texture(PointTintDepthArray, vec4(q.xy, float(layer), q.z));
    vec3 tint = texture(PointTintColorArray, vec3(q.xy, float(layer))).rgb;
    return lit * mix(tint, vec3(1.0), clear);
}

// The light of every point light on a surface facing `normal`. A light's colour (already times
// its brightness) falls off as 1 / (1 + d^2) with the distance d, the fall-off its range is worked
// out from: the range is where the brightest channel is down to 0.02. The fall-off at the range is
// taken off, so that the light fades out there rather than stopping at an edge. A darkness fades
// over its reach instead. Spot cones are softened over their outer quarter; lights with a slot are
// shadowed by their cube.
vec3 pointLighting(vec3 worldPosition, vec3 normal) {
    vec3 n = normalize(normal);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < pointLightCount && i < 32; i++) {
        vec3 lightPosition = lightPositionRadius[i].xyz;
        float range = lightPositionRadius[i].w;
        vec3 toLight = lightPosition - worldPosition;
        float distance = length(toLight);
        if (range <= 0.0 || distance >= range)
            continue;
        vec3 l = toLight / max(distance, 0.0001);
        float facing = dot(n, l);
        if (facing <= 0.0)
            continue;
        float amount;
        if (dot(lightColorShadowSlot[i].rgb, vec3(1.0)) < 0.0) {
            // A darkness (a negative brightness) has its reach for a range rather than a
            // fall-off's: it takes its colour away over the whole reach, fading towards the edge.
            float window = 1.0 - (distance * distance) / (range * range);
            amount = facing * window * window;
        } else {
            amount = facing * (1.0 / (1.0 + distance * distance) - 1.0 / (1.0 + range * range));
        }
        float cone = lightConeDirection[i].w;
        if (cone >= -1.5) {
            float along = dot(-l, normalize(lightConeDirection[i].xyz));
            amount *= smoothstep(cone, cone + (1.0 - cone) * 0.25, along);
        }
        if (amount <= 0.0)
            continue;
        vec3 light = lightColorShadowSlot[i].rgb * amount;
        float slot = lightColorShadowSlot[i].w;
        if (slot >= 0.0)
            light *= pointShadow(int(slot + 0.5), worldPosition, n, lightPosition);
        sum += light;
    }
    return sum;
}
// end PointLighting

out vec4 fragColor;

void main() {
    vec4 sprite = texture(GrassSprites, vec3(uv, clamp(spriteLayer, 0.0, 3.0)));
    if (alphaToCoverage == 0 && sprite.a < 0.5)
        discard;
    if (sprite.a < 0.02)
        discard;
    if (grassCovered(worldPosition.xz, clumpGround, worldPosition.y))
        discard;
    vec3 albedo = sprite.rgb * shade;
    vec3 up = vec3(0.0, 1.0, 0.0);
    vec3 lamps = albedo * pointLighting(worldPosition, up);
    vec3 lit = litSceneColor(albedo, worldPosition, up) + lamps;
    lit = litSceneExposed(litSceneWeather(lit, worldPosition, up), lamps);
    fragColor = vec4(litSceneFog(lit, worldPosition), alphaToCoverage != 0 ? sprite.a : 1.0);
}
