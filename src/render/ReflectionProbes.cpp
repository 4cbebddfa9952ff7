/*
 * Captures the surroundings of shiny bricks, or of the camera, into cube maps for two slots and
 * spreads the work over frames. `place` chooses what each slot looks at, helped by occlusion
 * queries that `testVisibility` issued earlier. Each slot has two probes, one shown and one being
 * captured: `startFace` and `finishFace` bracket the drawing of its six faces (steps 0 to 5), then
 * `update` copies and filters it (steps 6 to 11) and swaps the two. `bind` and `passUniforms` give
 * the four probes to a shader in the same order. A resolution of 0 means the probes are off.
 */
#include "render/ReflectionProbes.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <SDL2/SDL_timer.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "render/Skybox.h"

namespace qvl::render {

namespace {

// One refresh setting. The interval counts from the start of one capture to the next, and 0 begins
// a new one as soon as the last is swapped in. The steps are the copy and filter steps
// `updateSlot` may take per call, not faces drawn. A crossfade of 0 swaps at once.
struct RefreshRow {
    int32_t intervalMs;
    int32_t stepsPerFrame;
    float crossfadeMs;
};
constexpr RefreshRow refreshes[4] = {{5000, 1, 0.0f}, {1000, 1, 0.0f}, {0, 1, 0.0f}, {0, 2, 0.0f}};

// Capture faces in OpenGL cube order, with the ups that match the cube map's texel layout.
glm::vec3 const faceForward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
glm::vec3 const faceUp[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};

// Level 0 of a filtered cube is a plain copy and levels 1 to 5 are filtered, which makes the six
// steps 6 to 11 of `updateSlot`. Changing this count means changing the step limits there and in
// `passUniforms`.
constexpr int filteredLevels = 5;

// 0 when the point is inside the box, because clamping then returns the point itself.
float pointBoxDistance(glm::vec3 const& point, glm::vec3 const& boxMin, glm::vec3 const& boxMax) {
    return glm::length(point - glm::clamp(point, boxMin, boxMax));
}

// On each axis at most one of the two differences is positive, and overlap is negative and becomes
// 0, so it cannot add to the length. Boxes 3 apart in x and 4 in z, overlapping in y, have a gap
// of 5.
float boxGap(glm::vec3 const& aMin, glm::vec3 const& aMax, glm::vec3 const& bMin, glm::vec3 const& bMax) {
    glm::vec3 gap = glm::max(glm::max(aMin - bMax, bMin - aMax), glm::vec3(0.0f));
    return glm::length(gap);
}

// Boxes that merely touch count as overlapping.
bool boxesOverlap(glm::vec3 const& aMin, glm::vec3 const& aMax, glm::vec3 const& bMin, glm::vec3 const& bMax) {
    return glm::all(glm::greaterThanEqual(aMax, bMin)) && glm::all(glm::greaterThanEqual(bMax, aMin));
}

template <typename Scored>
bool ranksBefore(Scored const& a, Scored const& b) {
    // Something visible beats something hidden whatever their sizes: visible 0.01 ranks before
    // hidden 5. Hidden scores matter when neither side is visible. The comparison is strict, so
    // equal scores keep their earlier order.
    if (a.visible > 0.0f || b.visible > 0.0f)
        return a.visible > b.visible;
    return a.hidden > b.hidden;
}

// Gives a target's two scores the member names that `ranksBefore` reads.
struct ScorePair {
    float visible;
    float hidden;
};
ScorePair pairOf(ReflectionProbes::Target const& target) { return {target.visibleScore, target.hiddenScore}; }

void makeCube(uint32_t& texture, int resolution, int maxLevel) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, maxLevel);
    // Each level gets storage up front, since levels are later rendered into and a cube lacking
    // one up to the maximum level would be incomplete for mipmapped sampling. At 512, level 5 has
    // an edge of 16.
    for (int level = 0; level <= maxLevel; level++) {
        int edge = std::max(1, resolution >> level);
        for (GLenum face = 0; face < 6; face++)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, GL_RGBA16F, edge, edge, 0, GL_RGBA, GL_FLOAT,
                         nullptr);
    }
}

} // namespace

ReflectionProbes::ReflectionProbes(std::shared_ptr<graphics::ShaderManager> shaders)
    : shaderManager(std::move(shaders)) {
    // The clock wraps after about 49 days. Ages are therefore computed as unsigned differences,
    // which stay right across the wrap, and timestamps are not compared directly.
    clock = [] { return static_cast<uint32_t>(SDL_GetTicks()); };
    queryAvailable = [](uint32_t query) {
        GLuint available = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
        return available != 0;
    };
    queryResult = [](uint32_t query) {
        GLuint result = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &result);
        return static_cast<uint32_t>(result);
    };
}

// Deletes OpenGL objects, so the context must still be current here.
ReflectionProbes::~ReflectionProbes() { destroyProbes(); }

void ReflectionProbes::setQuality(int level) {
    // Zero and below free the cubes, framebuffers and queries; the other methods take a resolution
    // of 0 as the sign to do nothing.
    if (level <= 0) {
        if (resolution != 0) {
            destroyProbes();
            resolution = 0;
        }
        return;
    }
    // Level 1 uses 128 and the higher ones 512, so changing between levels 2 and 3 keeps the
    // probes and their images.
    int32_t wanted = level == 1 ? 128 : 512;
    if (resolution == wanted)
        return;
    destroyProbes();
    resolution = wanted;
    createProbes();
}

void ReflectionProbes::setRefresh(int row) {
    RefreshRow const& chosen = refreshes[std::clamp(row, 0, 3)];
    refreshIntervalMs = chosen.intervalMs;
    stepsPerFrame = chosen.stepsPerFrame;
    crossfadeMs = chosen.crossfadeMs;
}

// Marks both images as unusable and abandons a capture in progress (step -1 is idle), but keeps
// the OpenGL objects and the target. With the weight at 0, the next image fades in instead of
// appearing at once.
void ReflectionProbes::resetSlot(Slot& slot) {
    slot.probes[0].ready = false;
    slot.probes[1].ready = false;
    slot.step = -1;
    slot.blend = 0.0f;
    slot.weight = 0.0f;
}

// Sums this frame's scores of the spots touching the slot's cluster, so it needs `scoreSpots` to
// have run on the current list.
ReflectionProbes::Scores ReflectionProbes::slotScore(Slot const& slot) const {
    Scores sum;
    for (size_t i = 0; i < spots.size(); i++)
        if (boxesOverlap(spots[i].boundsMin, spots[i].boundsMax, slot.target.clusterMin, slot.target.clusterMax)) {
            sum.visible += spotScores[i].visible;
            sum.hidden += spotScores[i].hidden;
        }
    return sum;
}

void ReflectionProbes::place(InstancedBrickRenderer const& bricks, glm::vec3 const& camera,
                             glm::mat4 const& viewProjection) {
    if (resolution <= 0)
        return;
    // Refills `spots`, whose indices the scores, the taken marks and the cluster lists of this
    // call refer to. The order below matters: `updateSightings` gives each spot the entry that
    // `scoreSpots` looks up without a check, `readQueries` adds answers before they are scored,
    // and slots keep their matches before new targets compete for what is left.
    bricks.findShiny(camera, reach, spots);
    uint32_t now = clock();
    placeCount++;
    updateSightings(now);
    readQueries(now);
    scoreSpots(camera, viewProjection, now);
    gatherTargets(camera);
    std::array<Scores, 2> const slotScores = releaseDeserted();
    rankTargets();
    std::array<bool, 2> claimed{false, false};
    std::array<bool, 3> const isNew = keepMatchedSlots(claimed);
    giveNewTargets(isNew, claimed, slotScores);
    followCamera(camera);
}

// Sightings: known spots are listed again; a new spot inherits the latest sighting of a seen
// spot of the same chunk and cell whose box it overlaps (a cluster rebuilt with a new corner).
void ReflectionProbes::updateSightings(uint32_t now) {
    // New spots wait for a second pass, so that the known ones have their current boxes when a new
    // spot looks for one to inherit from.
    newSpots.clear();
    for (size_t i = 0; i < spots.size(); i++) {
        auto found = sights.find(keyOf(spots[i]));
        if (found == sights.end()) {
            newSpots.push_back(i);
            continue;
        }
        found->second.listedAt = placeCount;
        found->second.spotMin = spots[i].boundsMin;
        found->second.spotMax = spots[i].boundsMax;
    }
    for (size_t i : newSpots) {
        InstancedBrickRenderer::ShinySpot const& spot = spots[i];
        // The lowest key this chunk and cell can have, so `lower_bound` lands on their first entry
        // and the loop ends at the first key of another chunk or cell.
        SpotKey low{spot.chunkKey, spot.cellKey, INT32_MIN, INT32_MIN, INT32_MIN};
        bool found = false;
        uint32_t latest = 0;
        for (auto it = sights.lower_bound(low); it != sights.end(); ++it) {
            if (std::get<0>(it->first) != spot.chunkKey || std::get<1>(it->first) != spot.cellKey)
                break;
            SpotSight const& sight = it->second;
            if (!sight.seen || !boxesOverlap(sight.spotMin, sight.spotMax, spot.boundsMin, spot.boundsMax))
                continue;
            // Compares ages, which survive a wrap of the clock: with now = 5, a sighting at
            // 4294967290 is 11 ms old.
            if (!found || now - sight.seenAtMs < now - latest) {
                latest = sight.seenAtMs;
                found = true;
            }
        }
        SpotSight sight;
        sight.seen = found;
        sight.seenAtMs = found ? latest : 0;
        sight.listedAt = placeCount;
        sight.spotMin = spot.boundsMin;
        sight.spotMax = spot.boundsMax;
        sights[keyOf(spot)] = sight;
    }
    // Dropping unlisted spots must come last, because a rebuilt cluster inherits above from the
    // very entry that has just left the list.
    for (auto it = sights.begin(); it != sights.end();)
        it = it->second.listedAt != placeCount ? sights.erase(it) : std::next(it);
}

// Scores: shininess over squared distance, visible when on screen and recently seen.
void ReflectionProbes::scoreSpots(glm::vec3 const& camera, glm::mat4 const& viewProjection, uint32_t now) {
    candidates.clear();
    spotScores.assign(spots.size(), Scores{});
    for (size_t i = 0; i < spots.size(); i++) {
        InstancedBrickRenderer::ShinySpot const& spot = spots[i];
        SpotSight& sight = sights.find(keyOf(spot))->second;
        float d = pointBoxDistance(camera, spot.boundsMin, spot.boundsMax);
        // The floor of 16 stops the score growing within 4 units and avoids dividing by 0 inside
        // the box. Shininess 1 scores 1/16 at distance 2 and 1/100 at distance 10.
        float score = spot.shininess / std::max(16.0f, d * d);
        bool offScreen = false;
        glm::vec4 corners[8];
        // The bits of c choose the corner: 5 is binary 101, so it takes the maximum x, minimum y
        // and maximum z.
        for (int c = 0; c < 8; c++)
            corners[c] = viewProjection * glm::vec4((c & 1) ? spot.boundsMax.x : spot.boundsMin.x,
                                                    (c & 2) ? spot.boundsMax.y : spot.boundsMin.y,
                                                    (c & 4) ? spot.boundsMax.z : spot.boundsMin.z, 1.0f);
        // A box is off screen when its eight corners all lie beyond the same clip plane. One
        // straddling a corner of the view may still pass, which costs a query but loses no spot.
        // Comparing with w undivided keeps this valid for corners behind the camera.
        for (int axis = 0; axis < 3 && !offScreen; axis++) {
            bool allBelow = true, allAbove = true;
            for (glm::vec4 const& corner : corners) {
                allBelow = allBelow && corner[axis] < -corner.w;
                allAbove = allAbove && corner[axis] > corner.w;
            }
            offScreen = allBelow || allAbove;
        }
        // With the camera in or right beside the box, its faces could be clipped or face away and
        // a query could miss it, so the spot counts as seen directly.
        if (!offScreen && d <= 1.0f) {
            sight.seen = true;
            sight.seenAtMs = now;
        } else if (!offScreen) {
            candidates.push_back(spot);
        }
        // A sighting lasts 499 ms, which bridges the frames until the next query answers and keeps
        // a spot from flickering between the two scores. It goes on counting for that long after
        // the spot leaves the screen.
        bool visible = sight.seen && now - sight.seenAtMs <= 499u;
        spotScores[i] = visible ? Scores{score, 0.0f} : Scores{0.0f, score};
    }
}

// Clusters: up to three targets grown from the best untaken spot.
void ReflectionProbes::gatherTargets(glm::vec3 const& camera) {
    targets.clear();
    untaken.clear();
    taken.assign(spots.size(), 0);
    // Spots scoring 0 never seed or join a cluster.
    for (size_t i = 0; i < spots.size(); i++)
        if (spotScores[i].visible > 0.0f || spotScores[i].hidden > 0.0f)
            untaken.push_back(i);
    // Three clusters are grown although two slots exist, because seeds are picked by single scores
    // and clusters are ranked by sums: many modest spots grown third can outrank the first.
    while (targets.size() < 3 && !untaken.empty()) {
        size_t seed = untaken[0];
        for (size_t u = 1; u < untaken.size(); u++)
            if (ranksBefore(spotScores[untaken[u]], spotScores[seed]))
                seed = untaken[u];
        targets.push_back(growCluster(seed, camera));
        size_t left = 0;
        // Compacts in place and keeps index order, so equal scores go on favouring the lower
        // index.
        for (size_t i : untaken)
            if (!taken[i])
                untaken[left++] = i;
        untaken.resize(left);
    }
}

// A member must lie within 32 of the seed, so only those spots (in index order) are scanned while
// the cluster grows, and each leaves the scan once taken: a cluster costs its neighbourhood, not
// the whole list.
ReflectionProbes::Target ReflectionProbes::growCluster(size_t seed, glm::vec3 const& camera) {
    taken[seed] = 1;
    Target target;
    target.clusterMin = spots[seed].boundsMin;
    target.clusterMax = spots[seed].boundsMax;
    // Visible and hidden spots do not mix in a cluster, so one of its two sums stays 0.
    bool seedVisible = spotScores[seed].visible > 0.0f;
    near.clear();
    for (size_t i : untaken)
        if (!taken[i] && (spotScores[i].visible > 0.0f) == seedVisible &&
            boxGap(spots[i].boundsMin, spots[i].boundsMax, spots[seed].boundsMin, spots[seed].boundsMax) <= 32.0f)
            near.push_back(i);
    stack.clear();
    stack.push_back(seed);
    // Flood fill: a spot joins when it is within 8 of a member, not necessarily of the seed. Small
    // spots in a row with gaps of 6 all join one after another, until one is more than 32 from the
    // seed.
    while (!stack.empty()) {
        size_t member = stack.back();
        stack.pop_back();
        glm::vec3 const memberMin = spots[member].boundsMin, memberMax = spots[member].boundsMax;
        target.clusterMin = glm::min(target.clusterMin, memberMin);
        target.clusterMax = glm::max(target.clusterMax, memberMax);
        target.visibleScore += spotScores[member].visible;
        target.hiddenScore += spotScores[member].hidden;
        size_t kept = 0;
        for (size_t u = 0; u < near.size(); u++) {
            size_t i = near[u];
            if (boxGap(spots[i].boundsMin, spots[i].boundsMax, memberMin, memberMax) <= 8.0f) {
                taken[i] = 1;
                stack.push_back(i);
            } else {
                near[kept++] = i;
            }
        }
        near.resize(kept);
    }
    // The probe stands at the cluster's middle and at the camera's height, held half a unit inside
    // top and bottom. For a cluster less than 1 tall the upper limit is raised to the lower one,
    // as `std::clamp` needs ordered limits: y from 0 to 0.6 gives 0.5.
    float lowY = target.clusterMin.y + 0.5f;
    target.position = glm::vec3((target.clusterMin.x + target.clusterMax.x) * 0.5f,
                                std::clamp(camera.y, lowY, std::max(lowY, target.clusterMax.y - 0.5f)),
                                (target.clusterMin.z + target.clusterMax.z) * 0.5f);
    return target;
}

// A fixed target whose spots all left loses its slot. The fixed slots' scores, 0 for the others.
std::array<ReflectionProbes::Scores, 2> ReflectionProbes::releaseDeserted() {
    std::array<Scores, 2> slotScores{};
    for (size_t s = 0; s < 2; s++) {
        Slot& slot = slots[s];
        if (!slot.hasTarget || slot.target.followsCamera)
            continue;
        slotScores[s] = slotScore(slot);
        // The images stay, so `updateSlot` can fade the slot out while it is free for a new
        // target.
        if (slotScores[s].visible <= 0.0f && slotScores[s].hidden <= 0.0f)
            slot.hasTarget = false;
    }
    return slotScores;
}

// The best two targets, best first. At most three: an insertion sort, which (unlike
// std::stable_sort) needs no buffer.
void ReflectionProbes::rankTargets() {
    // Swapping on a strict comparison alone leaves equal targets in the order they were gathered.
    for (size_t i = 1; i < targets.size(); i++)
        for (size_t j = i; j > 0 && ranksBefore(pairOf(targets[j]), pairOf(targets[j - 1])); j--)
            std::swap(targets[j], targets[j - 1]);
    if (targets.size() > 2)
        targets.resize(2);
}

// Targets that match a slot's fixed target keep that slot; which targets matched none.
std::array<bool, 3> ReflectionProbes::keepMatchedSlots(std::array<bool, 2>& claimed) {
    std::array<bool, 3> isNew{};
    for (size_t t = 0; t < targets.size(); t++) {
        Target const& target = targets[t];
        bool matched = false;
        for (size_t s = 0; s < 2 && !matched; s++) {
            Slot& slot = slots[s];
            // A slot is claimed by at most one target, and a slot following the camera matches
            // none.
            if (claimed[s] || !slot.hasTarget || slot.target.followsCamera)
                continue;
            if (glm::length(slot.target.position - target.position) <= 6.0f ||
                boxesOverlap(slot.target.clusterMin, slot.target.clusterMax, target.clusterMin, target.clusterMax)) {
                claimed[s] = true;
                matched = true;
                // A hidden target still holds its slot but does not move it, so the probe stays
                // where its cluster was last visible.
                if (target.visibleScore > 0.0f)
                    slot.target = target;
            }
        }
        isNew[t] = !matched;
    }
    return isNew;
}

// New targets take a free or following slot, or displace a fixed one by a clear margin.
void ReflectionProbes::giveNewTargets(std::array<bool, 3> const& isNew, std::array<bool, 2>& claimed,
                                      std::array<Scores, 2> const& slotScores) {
    for (size_t t = 0; t < targets.size(); t++) {
        Target const& target = targets[t];
        // A target nobody can see is not worth a slot of its own; it may just keep one it matched.
        if (!isNew[t] || target.visibleScore <= 0.0f)
            continue;
        int chosen = -1;
        bool needsMargin = false;
        Slot const& first = slots[0];
        Slot const& second = slots[1];
        // A slot that is free or follows the camera is taken first, slot 0 before slot 1. Failing
        // that, an unclaimed fixed slot may be displaced, and then the margin applies.
        if (!claimed[0] && (!first.hasTarget || first.target.followsCamera)) {
            chosen = 0;
        } else if (!claimed[1]) {
            if (!second.hasTarget || second.target.followsCamera) {
                chosen = 1;
            } else {
                needsMargin = true;
                if (claimed[0]) {
                    chosen = 1;
                } else {
                    // Both slots are fixed and unclaimed, so the weaker one is put at risk.
                    // Visible scores decide if either slot has one, hidden scores otherwise, and a
                    // tie picks slot 0.
                    bool byVisible = slotScores[0].visible > 0.0f || slotScores[1].visible > 0.0f;
                    float a = byVisible ? slotScores[0].visible : slotScores[0].hidden;
                    float b = byVisible ? slotScores[1].visible : slotScores[1].hidden;
                    chosen = b < a ? 1 : 0;
                }
            }
        } else if (!claimed[0]) {
            chosen = 0;
            needsMargin = true;
        }
        if (chosen < 0)
            continue;
        // The margin stops two similar clusters trading a slot back and forth: against 0.2 a new
        // target needs more than 0.3. A slot with nothing visible has 0 here and yields to any
        // visible target.
        if (needsMargin && !(target.visibleScore > 1.5f * slotScores[static_cast<size_t>(chosen)].visible))
            continue;
        Slot& slot = slots[static_cast<size_t>(chosen)];
        // Without the reset, the old cluster's image would go on showing at full weight until the
        // new capture was done.
        if (slot.hasTarget || slot.probes[static_cast<size_t>(slot.current)].ready)
            resetSlot(slot);
        // Keeps the second new target from taking the slot just given to the first.
        claimed[static_cast<size_t>(chosen)] = true;
        slot.hasTarget = true;
        slot.target = target;
    }
}

// One slot follows the camera when the other has no use for it.
void ReflectionProbes::followCamera(glm::vec3 const& camera) {
    // With both slots free, slot 0 follows. With one fixed, the other follows, and with both fixed
    // neither does. If both follow already, slot 1 is the one kept up to date here.
    int follower = -1;
    auto follows = [](Slot const& slot) { return slot.hasTarget && slot.target.followsCamera; };
    if (follows(slots[0]))
        follower = follows(slots[1]) ? 1 : 0;
    else if (slots[0].hasTarget)
        follower = !slots[1].hasTarget || follows(slots[1]) ? 1 : -1;
    else
        follower = follows(slots[1]) ? 1 : 0;
    if (follower < 0)
        return;
    Slot& slot = slots[static_cast<size_t>(follower)];
    if (!follows(slot)) {
        resetSlot(slot);
        slot.hasTarget = true;
        slot.target = Target{};
        slot.target.followsCamera = true;
        // Far enough away that the distance test below moves it to the camera at once.
        slot.target.position = camera + glm::vec3(1000.0f);
    }
    // Recentring in jumps of more than 16 rather than continuously matters because `refreshDue`
    // asks for a new capture once the target is over 4 from the image.
    if (glm::length(slot.target.position - camera) > 16.0f) {
        slot.target.position = camera;
        slot.target.clusterMin = camera - glm::vec3(0.5f);
        slot.target.clusterMax = camera + glm::vec3(0.5f);
    }
}

void ReflectionProbes::bind() const {
    if (resolution <= 0)
        return;
    GLuint const units[4] = {graphics::ProbeCube0, graphics::ProbeCube1, graphics::ProbeCube2, graphics::ProbeCube3};
    for (size_t s = 0; s < 2; s++) {
        Slot const& slot = slots[s];
        size_t current = static_cast<size_t>(slot.current);
        // Units go shown, captured for slot 0, then the same for slot 1, which is the order of the
        // arrays in `passUniforms`; the two must change together.
        glActiveTexture(GL_TEXTURE0 + units[2 * s]);
        glBindTexture(GL_TEXTURE_CUBE_MAP, slot.probes[current].filteredCube);
        glActiveTexture(GL_TEXTURE0 + units[2 * s + 1]);
        glBindTexture(GL_TEXTURE_CUBE_MAP, slot.probes[1 - current].filteredCube);
    }
    glActiveTexture(GL_TEXTURE0);
}

void ReflectionProbes::passUniforms(graphics::Program* program, glm::vec3 const& viewer) const {
    program->use();
    std::array<float, 4> weights{};
    std::array<Probe const*, 4> probes{};
    for (size_t s = 0; s < 2; s++) {
        Slot const& slot = slots[s];
        Probe const& current = slot.probes[static_cast<size_t>(slot.current)];
        Probe const& capture = slot.probes[static_cast<size_t>(1 - slot.current)];
        probes[2 * s] = &current;
        probes[2 * s + 1] = &capture;
        if (resolution < 1)
            continue;
        float w = slot.weight;
        // After step 11 both images are usable and the weight is split between them: weight 1 and
        // blend 0.25 give 0.75 and 0.25. Without a ready old image the new one takes the whole
        // weight. Before that point the capture has no weight, as its faces are still being
        // written.
        if (slot.step > 11 && capture.ready) {
            weights[2 * s] = current.ready ? w * (1.0f - slot.blend) : 0.0f;
            weights[2 * s + 1] = current.ready ? w * slot.blend : w;
        } else {
            weights[2 * s] = current.ready ? w : 0.0f;
        }
    }
    std::array<glm::vec4, 4> place{};
    std::array<glm::vec3, 4> boxMin{}, boxMax{}, clusterMin{}, clusterMax{};
    for (size_t i = 0; i < 4; i++) {
        Probe const& probe = *probes[i];
        place[i] = glm::vec4(probe.position, weights[i]);
        boxMin[i] = probe.boxMin;
        boxMax[i] = probe.boxMax;
        clusterMin[i] = probe.clusterMin;
        clusterMax[i] = probe.clusterMax;
        if (probe.followsCamera)
            continue;
        // Seen from outside the cluster, the influence reaches out to the viewer.
        for (int axis = 0; axis < 3; axis++) {
            // The face on the viewer's side is set one unit beyond the viewer: with a cluster
            // starting at x = 0, a viewer at -50 gives a minimum of -51.
            if (viewer[axis] < probe.clusterMin[axis])
                boxMin[i][axis] = viewer[axis] - 1.0f;
            else if (viewer[axis] > probe.clusterMax[axis])
                boxMax[i][axis] = viewer[axis] + 1.0f;
        }
    }
    // The model program gets one slot instead of two, and its boxes are widened by 10000 each way
    // so that in practice they hold everywhere.
    bool everyMaterial = program == shaderManager->model;
    if (everyMaterial) {
        bool live0 = weights[0] > 0.0f || weights[1] > 0.0f;
        bool live1 = weights[2] > 0.0f || weights[3] > 0.0f;
        int kept = -1;
        if (live0 && live1) {
            // Slot 1's distance is measured to its captured probe when the shown one has no
            // weight. The slot nearer to the viewer is kept, slot 0 on a tie.
            glm::vec3 second = weights[2] == 0.0f ? probes[3]->position : probes[2]->position;
            kept = glm::length(viewer - probes[0]->position) > glm::length(viewer - second) ? 1 : 0;
        } else if (live0 || live1) {
            kept = live0 ? 0 : 1;
        }
        for (size_t i = 0; i < 4; i++) {
            if (kept < 0 || static_cast<int>(i / 2) != kept) {
                place[i].w = 0.0f;
                continue;
            }
            glm::vec3 around = glm::vec3(place[i]);
            boxMin[i] = clusterMin[i] = around - glm::vec3(10000.0f);
            boxMax[i] = clusterMax[i] = around + glm::vec3(10000.0f);
        }
    }
    uint32_t handle = program->handle;
    auto location = [&](char const* name) { return program->getUniformLocation(name); };
    if (handle == 0 || !program->compiled)
        return;
    // The vectors in an array lie one after another, so the first component's address serves for
    // all four.
    glUniform4fv(location("ProbePlace"), 4, &place[0].x);
    glUniform3fv(location("ProbeBoxMin"), 4, &boxMin[0].x);
    glUniform3fv(location("ProbeBoxMax"), 4, &boxMax[0].x);
    glUniform3fv(location("ProbeClusterMin"), 4, &clusterMin[0].x);
    glUniform3fv(location("ProbeClusterMax"), 4, &clusterMax[0].x);
    glUniform1f(location("ProbeLevels"), static_cast<float>(filteredLevels));
    glUniform1i(location("probeEveryMaterial"), everyMaterial ? 1 : 0);
}

// Prepares one face for the caller to draw, or returns false when the slot has none due. After
// true the caller must draw and call `finishFace` before any other `startFace`, since the saved
// framebuffer, viewport and clear colour have a single place to be kept.
bool ReflectionProbes::startFace(int index, graphics::CameraUniforms& camera, bool& followsCamera) {
    if (index < 0 || index > 1 || resolution <= 0)
        return false;
    Slot& slot = slots[static_cast<size_t>(index)];
    if (slot.step < 0 || slot.step > 5)
        return false;
    int face = slot.step;
    // Drawing goes to the probe that is not shown, so the shown image stays whole until the swap.
    Probe const& probe = slot.probes[static_cast<size_t>(1 - slot.current)];
    followsCamera = probe.followsCamera;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, savedViewport.data());
    glGetFloatv(GL_COLOR_CLEAR_VALUE, savedClearColor.data());
    glBindFramebuffer(GL_FRAMEBUFFER, slot.captureFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                           GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), probe.captureCube, 0);
    // Attached again for each face, because the copy in `updateSlot` detaches it.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, slot.depthBuffer);
    glViewport(0, 0, resolution, resolution);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // 90 degrees at aspect 1 makes the six faces meet without gaps or overlap.
    camera.projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 225.0f);
    camera.view = glm::lookAt(probe.position, probe.position + faceForward[face], faceUp[face]);
    camera.rotationView = glm::lookAt(glm::vec3(0.0f), faceForward[face], faceUp[face]);
    camera.position = probe.position;
    camera.direction = faceForward[face];
    return true;
}

// Call it just after a `startFace` that returned true: it restores whatever was saved last, and on
// an idle slot it would raise step -1 to 0 and begin a capture nobody set up. After the sixth face
// the step is 6, which hands the slot to `updateSlot`.
void ReflectionProbes::finishFace(int index) {
    if (index < 0 || index > 1)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    glClearColor(savedClearColor[0], savedClearColor[1], savedClearColor[2], savedClearColor[3]);
    slots[static_cast<size_t>(index)].step++;
}

void ReflectionProbes::update(float ms) {
    if (resolution <= 0)
        return;
    updateSlot(slots[0], ms);
    updateSlot(slots[1], ms);
}

// Copies the target into the probe, so that all six faces are drawn from one place even if the
// target moves meanwhile.
void ReflectionProbes::startCapture(Slot& slot) {
    Probe& probe = slot.probes[static_cast<size_t>(1 - slot.current)];
    probe.position = slot.target.position;
    probe.clusterMin = slot.target.clusterMin;
    probe.clusterMax = slot.target.clusterMax;
    probe.followsCamera = slot.target.followsCamera;
    if (probe.followsCamera) {
        probe.boxMin = probe.clusterMin - glm::vec3(50.0f);
        probe.boxMax = probe.clusterMax + glm::vec3(50.0f);
    } else {
        // The box reaches 20 beyond the cluster to the sides and above but 1 below it.
        probe.boxMin = probe.clusterMin - glm::vec3(20.0f, 1.0f, 20.0f);
        probe.boxMax = probe.clusterMax + glm::vec3(20.0f);
    }
    probe.ready = false;
    slot.step = 0;
    slot.elapsedMs = 0.0f;
}

// A missing image, a changed kind of target, a move of more than 4 or a changed cluster is due at
// once; otherwise the interval decides.
bool ReflectionProbes::refreshDue(Slot const& slot) const {
    Probe const& probe = slot.probes[static_cast<size_t>(slot.current)];
    if (!probe.ready || probe.followsCamera != slot.target.followsCamera ||
        glm::length(slot.target.position - probe.position) > 4.0f)
        return true;
    // The tolerance of 0.01 ignores rounding noise in the bounds.
    for (int axis = 0; axis < 3; axis++)
        if (std::abs(slot.target.clusterMin[axis] - probe.clusterMin[axis]) > 0.01f ||
            std::abs(slot.target.clusterMax[axis] - probe.clusterMax[axis]) > 0.01f)
            return true;
    return slot.elapsedMs >= static_cast<float>(refreshIntervalMs);
}

void ReflectionProbes::updateSlot(Slot& slot, float ms) {
    float goal = slot.hasTarget ? 1.0f : 0.0f;
    // Exponential easing that does not depend on the frame rate: 63% of the way in 300 ms, whether
    // in one call or in two of 150.
    slot.weight += (goal - slot.weight) * (1.0f - std::exp(-ms / 300.0f));
    slot.elapsedMs += ms;
    // Refers to this probe for the whole call, even after the swap below changes `current`.
    Probe& capture = slot.probes[static_cast<size_t>(1 - slot.current)];
    for (int taken = 0; taken < stepsPerFrame && slot.step >= 6 && slot.step <= 11; taken++) {
        // The first step copies the faces unfiltered into level 0 and builds the capture cube's
        // mip levels, which must wait until all six faces are drawn. Steps 7 to 11 then pass 1 to
        // 5 to the filter.
        if (slot.step == 6) {
            GLint drawing = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, slot.copyFramebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, slot.captureFramebuffer);
            // Detaches the depth buffer for the colour copy; `startFace` puts it back.
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
            for (GLenum face = 0; face < 6; face++) {
                glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                                       capture.captureCube, 0);
                glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                                       capture.filteredCube, 0);
                glBlitFramebuffer(0, 0, resolution, resolution, 0, 0, resolution, resolution, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
            }
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawing));
            glBindTexture(GL_TEXTURE_CUBE_MAP, capture.captureCube);
            glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        } else {
            GLint drawing = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
            Skybox::prefilter(shaderManager, capture.captureCube, capture.filteredCube, resolution, filteredLevels,
                              slot.step - 6);
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawing));
        }
        slot.step++;
    }
    if (slot.step > 11) {
        capture.ready = true;
        Probe const& current = slot.probes[static_cast<size_t>(slot.current)];
        // While the crossfade runs the step stays at 12, so this block is reached again on each
        // call until the blend would reach 1.
        if (current.ready && crossfadeMs > 0.0f && slot.blend + ms / crossfadeMs < 1.0f) {
            slot.blend += ms / crossfadeMs;
            return;
        }
        slot.blend = 0.0f;
        slot.step = -1;
        // The probe just captured becomes the shown one and the former one is free for the next
        // capture, which may begin in the same call.
        slot.current = 1 - slot.current;
        if (slot.hasTarget && refreshDue(slot))
            startCapture(slot);
    } else if (slot.step < 0 && slot.hasTarget && refreshDue(slot)) {
        startCapture(slot);
    }
}

// Draws the candidates' boxes invisibly, one occlusion query each, for `readQueries` to collect in
// a later `place`. The scene's depth must already be in the bound framebuffer, or nothing could
// hide a box.
void ReflectionProbes::testVisibility() {
    if (resolution <= 0 || candidates.empty())
        return;
    boxVertices.clear();
    for (InstancedBrickRenderer::ShinySpot const& spot : candidates) {
        // Widened by 0.05 so that the bricks' own surfaces do not hide the box around them.
        glm::vec3 low = spot.boundsMin - glm::vec3(0.05f), high = spot.boundsMax + glm::vec3(0.05f);
        for (int axis = 0; axis < 3; axis++) {
            // Taking the other two axes in cyclic order gives the same winding rule on each axis;
            // the two index lists then make both sides face outwards. 3 axes * 2 sides * 6
            // vertices give the 36 per box used below.
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int side = 0; side < 2; side++) {
                glm::vec3 corner[4];
                for (int c = 0; c < 4; c++) {
                    corner[c][axis] = side ? high[axis] : low[axis];
                    corner[c][u] = (c == 1 || c == 2) ? high[u] : low[u];
                    corner[c][v] = (c >= 2) ? high[v] : low[v];
                }
                static constexpr int facingMinus[6] = {0, 2, 1, 0, 3, 2};
                static constexpr int facingPlus[6] = {0, 1, 2, 0, 2, 3};
                for (int k : side ? facingPlus : facingMinus)
                    boxVertices.push_back(corner[k]);
            }
        }
    }
    if (boxVao == 0) {
        glGenVertexArrays(1, &boxVao);
        glGenBuffers(1, &boxBuffer);
        glBindVertexArray(boxVao);
        glBindBuffer(GL_ARRAY_BUFFER, boxBuffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    }
    glBindVertexArray(boxVao);
    glBindBuffer(GL_ARRAY_BUFFER, boxBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(boxVertices.size() * sizeof(glm::vec3)), boxVertices.data(),
                 GL_STREAM_DRAW);
    shaderManager->occlusionBox->use();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_FALSE);
    std::vector<SpotQuery> batch;
    // Used batches and query objects are recycled, so a steady number of candidates soon needs no
    // new ones.
    if (!spareBatches.empty()) {
        batch = std::move(spareBatches.back());
        spareBatches.pop_back();
    }
    batch.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); i++) {
        uint32_t query = 0;
        if (!freeQueries.empty()) {
            query = freeQueries.back();
            freeQueries.pop_back();
        } else {
            glGenQueries(1, &query);
            queriesGenerated++;
        }
        glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
        glDrawArrays(GL_TRIANGLES, static_cast<GLint>(36 * i), 36);
        glEndQuery(GL_ANY_SAMPLES_PASSED);
        // Stored by key rather than by index, because the list of spots is rebuilt before the
        // answer arrives.
        batch.push_back({query, keyOf(candidates[i])});
    }
    pendingQueries.push_back(std::move(batch));
    // Emptied so that a second call before the next `place` issues no duplicates.
    candidates.clear();
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void ReflectionProbes::readQueries(uint32_t now) {
    while (!pendingQueries.empty()) {
        std::vector<SpotQuery>& batch = pendingQueries.front();
        // With up to four batches pending, the oldest waits until all its answers are there, so
        // reading does not stall. With five or more it is read regardless, which may block but
        // keeps the backlog bounded.
        if (pendingQueries.size() <= 4)
            for (SpotQuery const& spotQuery : batch)
                if (!queryAvailable(spotQuery.query))
                    return;
        for (SpotQuery const& spotQuery : batch) {
            uint32_t result = queryResult(spotQuery.query);
            auto found = sights.find(spotQuery.key);
            // A 0 answer changes nothing, and the earlier sighting simply runs out. Answers for
            // spots no longer listed are dropped, but their query objects are still recycled.
            if (result != 0 && found != sights.end()) {
                found->second.seen = true;
                found->second.seenAtMs = now;
            }
            freeQueries.push_back(spotQuery.query);
        }
        batch.clear();
        spareBatches.push_back(std::move(batch));
        // Must follow the last use of `batch`, which refers to the element erased here.
        pendingQueries.erase(pendingQueries.begin());
    }
}

ReflectionProbes::Description ReflectionProbes::describe(int index) const {
    Description description;
    if (resolution <= 0 || index < 0 || index > 1)
        return description;
    Slot const& slot = slots[static_cast<size_t>(index)];
    Probe const& current = slot.probes[static_cast<size_t>(slot.current)];
    description.active = slot.hasTarget;
    description.ready = current.ready;
    description.followsCamera = slot.hasTarget ? slot.target.followsCamera : current.followsCamera;
    // With an image ready this reports where it was captured, which may lag behind the target;
    // without one it reports the target itself.
    if (current.ready) {
        description.position = current.position;
        description.clusterMin = current.clusterMin;
        description.clusterMax = current.clusterMax;
        description.boxMin = current.boxMin;
        description.boxMax = current.boxMax;
    } else {
        description.position = slot.target.position;
        description.clusterMin = slot.target.clusterMin;
        description.clusterMax = slot.target.clusterMax;
        float widen = slot.target.followsCamera ? 50.0f : 20.0f;
        description.boxMin = slot.target.clusterMin - glm::vec3(widen);
        description.boxMax = slot.target.clusterMax + glm::vec3(widen);
    }
    description.fraction = slot.weight;
    description.step = slot.step;
    description.stepCount = stepCount;
    return description;
}

void ReflectionProbes::createProbes() {
    // The number of the last mip level, where the edge is 1: 9 for 512 and 7 for 128. The capture
    // cube needs the full chain for `glGenerateMipmap`, the filtered one just its five extra
    // levels.
    int maxLevel = 0;
    while ((resolution >> (maxLevel + 1)) > 0)
        maxLevel++;
    for (Slot& slot : slots) {
        for (Probe& probe : slot.probes) {
            makeCube(probe.captureCube, resolution, maxLevel);
            makeCube(probe.filteredCube, resolution, filteredLevels);
            probe.ready = false;
        }
        // One depth buffer serves both probes of a slot, since one face is drawn at a time and
        // each clears it first.
        glGenRenderbuffers(1, &slot.depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, slot.depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, resolution, resolution);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &slot.captureFramebuffer);
        glGenFramebuffers(1, &slot.copyFramebuffer);
        slot.hasTarget = false;
        slot.blend = 0.0f;
        slot.weight = 0.0f;
        slot.step = -1;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

// Handles of 0 are skipped, so this may run before anything was created.
void ReflectionProbes::destroyProbes() {
    for (Slot& slot : slots) {
        for (Probe& probe : slot.probes) {
            if (probe.captureCube)
                glDeleteTextures(1, &probe.captureCube);
            if (probe.filteredCube)
                glDeleteTextures(1, &probe.filteredCube);
        }
        if (slot.depthBuffer)
            glDeleteRenderbuffers(1, &slot.depthBuffer);
        if (slot.captureFramebuffer)
            glDeleteFramebuffers(1, &slot.captureFramebuffer);
        if (slot.copyFramebuffer)
            glDeleteFramebuffers(1, &slot.copyFramebuffer);
        slot = Slot{};
    }
    // Queries in flight belong to their batches and are not in `freeQueries`, so each is deleted
    // once.
    for (std::vector<SpotQuery> const& batch : pendingQueries)
        for (SpotQuery const& spotQuery : batch)
            glDeleteQueries(1, &spotQuery.query);
    pendingQueries.clear();
    if (!freeQueries.empty())
        glDeleteQueries(static_cast<GLsizei>(freeQueries.size()), freeQueries.data());
    freeQueries.clear();
    // Sightings are forgotten too, so after a change of quality spots must be seen again before
    // they win a slot.
    sights.clear();
    candidates.clear();
    if (boxVao)
        glDeleteVertexArrays(1, &boxVao);
    if (boxBuffer)
        glDeleteBuffers(1, &boxBuffer);
    boxVao = boxBuffer = 0;
}

} // namespace qvl::render
