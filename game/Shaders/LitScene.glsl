// The lighting every lit program of the world shares: the sun (or moon) from the environment
// block, the three sun shadow cascades, coloured shadows through translucent bricks, ambient
// light and height fog. GLSL has no include: a stage that lights its surfaces carries exact
// copies of the sections below, from "begin" to "end", after the uniform blocks it needs
// (CameraUniforms, EnvironmentUniforms and SkyUniforms), and a test keeps every copy identical to this file.
// Brick placement is shared the same way by every brick program.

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

// begin BrickPlacement
// A quarter-turn rotation about +y.
mat3 brickTurn(float angle) {
    int quarter = int(angle + 0.5) & 3;
    float c = quarter == 0 ? 1.0 : (quarter == 2 ? -1.0 : 0.0);
    float s = quarter == 1 ? 1.0 : (quarter == 3 ? -1.0 : 0.0);
    return mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c);
}

// Model-space position of a brick vertex: boxes scale the unit box by the instance size;
// special meshes are centred on their brick's box and turned by its angle. Grid units become
// world units with y times 0.4.
vec3 brickModelPosition(vec3 vertex, vec3 gridPosition, vec3 gridSize, float angle, int special) {
    vec3 gridToWorld = vec3(1.0, 0.4, 1.0);
    if (special == 0)
        return (gridPosition + vertex * gridSize) * gridToWorld;
    return (gridPosition + gridSize * 0.5) * gridToWorld + brickTurn(angle) * vertex;
}

// True when the model-space point lies inside the brick's box.
bool brickContains(vec3 point, vec3 gridPosition, vec3 gridSize) {
    vec3 gridToWorld = vec3(1.0, 0.4, 1.0);
    vec3 low = gridPosition * gridToWorld;
    vec3 high = (gridPosition + gridSize) * gridToWorld;
    return all(greaterThanEqual(point, low)) && all(lessThanEqual(point, high));
}
// end BrickPlacement

// begin BrickFaces
// Merged box faces drawn without instances: vertex i is corner i % 4 of face i / 4 of the
// chunk's face records, three texels a face (position, size, colour, material and direction);
// a shared element list makes each face two triangles, on corners 0 1 2 and 0 2 3. The face
// of each direction is the unit box's own face, corner for corner.
uniform samplerBuffer BrickFaces;

struct BrickFace {
    vec3 vertex, normal, tangent, bitangent;
    vec2 uv;
    vec3 position, size;
    vec4 colour;
    float material;
};

BrickFace brickFace(int vertexId) {
    // Each direction's vectors picked by comparisons rather than read from constant arrays: the
    // software rasteriser gathers an indexed constant lane by lane.
    int index = vertexId / 4;
    vec4 a = texelFetch(BrickFaces, index * 3);
    vec4 b = texelFetch(BrickFaces, index * 3 + 1);
    vec4 c = texelFetch(BrickFaces, index * 3 + 2);
    int direction = clamp(int(c.w + 0.5), 0, 5);
    int corner = vertexId - index * 4;
    BrickFace face;
    face.tangent = direction == 2 ? vec3(0.0, 0.0, -1.0)
                 : direction == 3 ? vec3(0.0, 0.0, 1.0)
                 : direction == 5 ? vec3(-1.0, 0.0, 0.0)
                                  : vec3(1.0, 0.0, 0.0);
    face.bitangent = direction == 0 ? vec3(0.0, 0.0, -1.0) : direction == 1 ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 1.0, 0.0);
    vec3 origin = direction == 0 ? vec3(0.0, 1.0, 1.0)
                : direction == 2 ? vec3(1.0, 0.0, 1.0)
                : direction == 4 ? vec3(0.0, 0.0, 1.0)
                : direction == 5 ? vec3(1.0, 0.0, 0.0)
                                 : vec3(0.0);
    face.uv = vec2(corner == 1 || corner == 2 ? 1.0 : 0.0, corner >= 2 ? 1.0 : 0.0);
    face.normal = cross(face.tangent, face.bitangent);
    face.vertex = origin + face.uv.x * face.tangent + face.uv.y * face.bitangent;
    face.position = a.xyz;
    face.size = vec3(a.w, b.xy);
    face.colour = vec4(b.zw, c.xy);
    face.material = c.z;
    return face;
}
// end BrickFaces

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
// Point lights and reflection probes, shared the same way: a lit stage carries these sections
// after the uniform blocks they need (CameraUniforms, PointLightUniforms).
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

// begin ProbeReflection
uniform vec4 ProbePlace[4];       // probe position, weight
uniform vec3 ProbeBoxMin[4];      // where the probe's capture counts
uniform vec3 ProbeBoxMax[4];
uniform vec3 ProbeClusterMin[4];  // the shiny bricks it was taken for
uniform vec3 ProbeClusterMax[4];
uniform float ProbeLevels;
uniform int probeEveryMaterial;   // 1: every surface reflects the probes, 0: shiny bricks only
uniform samplerCube ProbeCube0;
uniform samplerCube ProbeCube1;
uniform samplerCube ProbeCube2;
uniform samplerCube ProbeCube3;

vec3 probeCube(int i, vec3 direction, float level) {
    if (i == 0)
        return textureLod(ProbeCube0, direction, level).rgb;
    if (i == 1)
        return textureLod(ProbeCube1, direction, level).rgb;
    if (i == 2)
        return textureLod(ProbeCube2, direction, level).rgb;
    return textureLod(ProbeCube3, direction, level).rgb;
}

// The build mirrored in a surface from the probes whose influence box holds the point, looked up
// where the mirrored ray leaves that box (so that near walls land where they stand); rgb the
// colour, a the share the probes cover (0 none). A probe holds the scene as it was drawn, already
// brightened by the exposure (and its sky not brightened); the colour is given back in the light
// of the unexposed scene it is mixed into, so that it is exposed once, as what it mirrors is seen.
vec4 probeReflection(vec3 worldPosition, vec3 normal, float roughness) {
    vec3 n = normalize(normal);
    vec3 mirrored = reflect(normalize(worldPosition - cameraPosition), n);
    float level = clamp(roughness, 0.0, 1.0) * ProbeLevels;
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int i = 0; i < 4; i++) {
        float weight = ProbePlace[i].w;
        if (weight <= 0.0 || any(lessThan(worldPosition, ProbeBoxMin[i])) ||
            any(greaterThan(worldPosition, ProbeBoxMax[i])))
            continue;
        // Full near the shiny bricks it was taken for, less trusted away from them.
        vec3 nearest = clamp(worldPosition, ProbeClusterMin[i], ProbeClusterMax[i]);
        weight *= 1.0 - clamp(length(worldPosition - nearest) / 20.0, 0.0, 0.75);
        vec3 safe = mirrored + vec3(equal(mirrored, vec3(0.0))) * 1e-5;
        vec3 leave = max((ProbeBoxMax[i] - worldPosition) / safe, (ProbeBoxMin[i] - worldPosition) / safe);
        float t = min(min(leave.x, leave.y), leave.z);
        vec3 direction = worldPosition + mirrored * t - ProbePlace[i].xyz;
        sum += probeCube(i, direction, level) * weight;
        total += weight;
    }
    if (total <= 0.0)
        return vec4(0.0);
    return vec4(sum / total / max(exposure, 1e-3), min(total, 1.0));
}

// How much a brick material mirrors the probes, and how rough: Chrome, Pearl and Foil only,
// unless the program reflects every material.
vec2 probeMaterial(float material) {
    int kind = int(material + 0.5);
    if (kind == 4)
        return vec2(0.85, 0.05);
    if (kind == 9)
        return vec2(0.6, 0.25);
    if (kind == 3 || probeEveryMaterial != 0)
        return vec2(0.3, 0.4);
    return vec2(0.0, 1.0);
}
// end ProbeReflection
