/*
 * Simulates sagging ropes on the CPU and draws them as triangle strips with one multi-draw call. A
 * frame runs begin, then add for each rope, upload, and render; add advances the rope before
 * turning its points into vertices, so adding a rope twice moves it twice. The motion state
 * (points, previous points, leftover time) lives in the Rope, while the renderer holds just the
 * frame's vertices and strip ranges. A GL context must be current for everything except begin and
 * add.
 */
#include "render/RopeRenderer.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "graphics/GraphicsHelpers.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "simulation/Rope.h"

namespace qvl::render {

namespace {

constexpr float stepSeconds = 1.0f / 60.0f;
constexpr int maxStepsPerFrame = 4;
constexpr int relaxations = 12;
// Share of its velocity a free point keeps per step; over 60 steps about 40% is left (0.985^60).
constexpr float damping = 0.985f;
// 70 units/s² over one step of 1/60 s, squared.
constexpr float gravityPerStep = 0.019444447f;
constexpr float resetDistance = 40.0f;
// A rope whose slack is at most about 0.5% of its length is drawn straight: 0.5 units for a length
// of 100.
constexpr float tautShare = 0.004999995f;

// One NaN point would spread to its neighbours through the length corrections and never leave, so
// simulate lays the rope out afresh.
bool hasNaN(std::vector<glm::vec3> const& points) {
    return std::any_of(points.begin(), points.end(),
                       [](glm::vec3 const& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); });
}

// Scratch lists for the chain step, reused so that a frame allocates nothing once warm.
struct ChainScratch {
    std::vector<glm::vec3> anchors;
    std::vector<float> distances;
    std::vector<int> pins;
    std::vector<float> restLengths;
    std::vector<unsigned char> pinned;
    std::vector<glm::vec2> shares;
};

} // namespace

RopeRenderer::RopeRenderer() {
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &vertexBuffer);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // Must match the 13 floats add writes per vertex: position, tangent, (side, distance, width),
    // colour.
    graphics::setFloatAttributes({3, 3, 3, 4});
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

RopeRenderer::~RopeRenderer() {
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteVertexArrays(1, &vertexArray);
}

void RopeRenderer::begin() {
    vertices.clear();
    firsts.clear();
    counts.clear();
}

void RopeRenderer::simulate(simulation::Rope& rope, float ms) {
    thread_local ChainScratch scratch;
    std::vector<glm::vec3>& anchors = scratch.anchors;
    anchors.clear();
    anchors.push_back(rope.getDrawnEnd(0, false));
    anchors.insert(anchors.end(), rope.bends.begin(), rope.bends.end());
    anchors.push_back(rope.getDrawnEnd(1, false));
    int k = static_cast<int>(anchors.size());

    std::vector<float>& m = scratch.distances;
    m.assign(1, 0.0f);
    for (int i = 1; i < k; i++)
        m.push_back(m.back() + glm::length(anchors[i] - anchors[i - 1]));
    float total = m.back();

    // At least one segment per pair of neighbouring anchors, however few links the rope asks for.
    int s = std::max(k - 1, static_cast<int>(rope.links));
    std::vector<int>& idx = scratch.pins;
    idx.assign(static_cast<size_t>(k), 0);
    for (int i = 1; i <= k - 2; i++) {
        int r = total > 0.0001f ? static_cast<int>(std::lround(m[i] / total * static_cast<float>(s))) : i * s / (k - 1);
        // Keeps the pins strictly increasing and leaves a segment for each later anchor, so no
        // span below is zero. With s = 10 and anchors at 0, 9.8, 9.9 and 10, rounding gives 10 for
        // both bends; the cap turns them into 8 and 9.
        idx[i] = r < idx[i - 1] + 1 ? idx[i - 1] + 1 : std::min(r, i + (s - (k - 1)));
    }
    idx[k - 1] = s;

    std::vector<glm::vec3>& points = rope.points;
    std::vector<glm::vec3>& previous = rope.previousPoints;
    size_t count = static_cast<size_t>(s) + 1;
    bool reset = points.size() != count || previous.size() != count ||
                 glm::length(anchors.front() - points.front()) > resetDistance ||
                 glm::length(anchors.back() - points.back()) > resetDistance || hasNaN(points);

    // Slack is measured between the tied ends, whereas the points hang between the drawn ends in
    // anchors.
    glm::vec3 tiedFrom = rope.getDrawnEnd(0, true), tiedTo = rope.getDrawnEnd(1, true);
    float path = 0.0f;
    glm::vec3 last = tiedFrom;
    for (glm::vec3 const& bend : rope.bends) {
        path += glm::length(bend - last);
        last = bend;
    }
    path += glm::length(tiedTo - last);
    float slack = std::max(0.0f, rope.length - path);

    if (reset || slack <= rope.length * tautShare) {
        points.resize(count);
        for (int i = 0; i + 1 < k; i++) {
            int span = idx[i + 1] - idx[i];
            for (int n = 0; n <= span; n++)
                points[static_cast<size_t>(idx[i] + n)] =
                    anchors[i] + (anchors[i + 1] - anchors[i]) * (static_cast<float>(n) / static_cast<float>(span));
        }
        // Equal previous points mean zero velocity, so a rope that slackens later starts from
        // rest.
        previous = points;
        rope.stepRemainder = 0.0f;
        return;
    }

    std::vector<float>& rest = scratch.restLengths;
    rest.assign(static_cast<size_t>(s), 0.0f);
    for (int i = 0; i + 1 < k; i++) {
        float share = total > 0.0001f ? (m[i + 1] - m[i]) / total : 1.0f / static_cast<float>(k - 1);
        int span = idx[i + 1] - idx[i];
        // Each section gets slack in proportion to its length, split evenly over its segments.
        // With total 80 and slack 20, a section of 40 with 5 segments gets 0.5 * 100 / 5 = 10 per
        // segment.
        for (int j = idx[i]; j < idx[i + 1]; j++)
            rest[static_cast<size_t>(j)] = share * (slack + total) / static_cast<float>(span);
    }
    std::vector<unsigned char>& pinned = scratch.pinned;
    pinned.assign(count, 0);
    for (int i : idx)
        pinned[static_cast<size_t>(i)] = 1;
    // How much of a stretched segment's correction each end takes: all of it for a free point
    // beside a pinned one, half each for two free points, none for a pinned point.
    std::vector<glm::vec2>& shares = scratch.shares;
    shares.resize(static_cast<size_t>(s));
    for (size_t i = 0; i < static_cast<size_t>(s); i++) {
        bool a = pinned[i], b = pinned[i + 1];
        shares[i] = a && b ? glm::vec2(0.0f) : a ? glm::vec2(0.0f, 1.0f) : b ? glm::vec2(1.0f, 0.0f) : glm::vec2(0.5f);
    }
    auto pin = [&] {
        for (int i = 0; i < k; i++)
            points[static_cast<size_t>(idx[i])] = anchors[i];
    };

    // A frame time that is not a number or negative steps nothing.
    float frameSeconds = std::isfinite(ms) && ms > 0.0f ? ms / 1000.0f : 0.0f;
    float t = frameSeconds + rope.stepRemainder;
    // The cap comes before the cast because a huge float converted to int is undefined.
    int n = static_cast<int>(std::min(t / stepSeconds, 1e6f));
    int steps = std::min(n, maxStepsPerFrame);
    // Carries at most one step over, dropping the rest after a long frame. 25 ms runs one step and
    // keeps 8.3 ms; 200 ms runs four and keeps 16.7 ms.
    rope.stepRemainder = std::min(t - static_cast<float>(steps) / 60.0f, stepSeconds);

    for (int step = 0; step < steps; step++) {
        for (size_t i = 0; i < count; i++) {
            if (pinned[i])
                continue;
            glm::vec3 p = points[i];
            // Verlet step: velocity is the distance moved since the previous position, so there is
            // no separate velocity to store.
            points[i] = p + (p - previous[i]) * damping + glm::vec3(0.0f, -gravityPerStep, 0.0f);
            previous[i] = p;
        }
        for (int iteration = 0; iteration < relaxations; iteration++) {
            pin();
            for (int j = 1; j <= s; j++) {
                // Alternating the sweep direction keeps corrections from favouring one end of the
                // rope.
                size_t i = static_cast<size_t>(iteration % 2 == 0 ? j - 1 : s - j);
                glm::vec3 d = points[i + 1] - points[i];
                float length = glm::length(d);
                float r = rest[i];
                // Only stretched segments are corrected; shorter ones may fold. The tiny-length
                // test also avoids dividing by zero.
                if (length <= r || length < 0.00001f)
                    continue;
                glm::vec3 move = d * ((length - r) / length);
                points[i] += move * shares[i].x;
                points[i + 1] -= move * shares[i].y;
            }
        }
    }
    // Also needed when no step ran: the pinned points still follow their anchors on that frame.
    pin();
}

void RopeRenderer::add(simulation::Rope& rope, float ms) {
    if (!rope.isDrawable())
        return;
    simulate(rope, ms);
    std::vector<glm::vec3> const& points = rope.points;
    if (points.size() < 2)
        return;
    // Strip starts count vertices, not floats, and are taken before this rope's vertices are
    // appended.
    firsts.push_back(static_cast<int32_t>(vertices.size() / floatsPerVertex));
    counts.push_back(static_cast<int32_t>(points.size() * 2));
    glm::vec4 colour = glm::vec4(rope.color) / 255.0f;
    glm::vec3 tangent(0.0f, 1.0f, 0.0f);
    float distance = 0.0f;
    for (size_t i = 0; i < points.size(); i++) {
        if (i > 0)
            distance += glm::length(points[i] - points[i - 1]);
        glm::vec3 toNext = (i + 1 < points.size() ? points[i + 1] : points[i]) - points[i];
        float length = glm::length(toNext);
        // The last point, and any point coinciding with its successor, keeps the tangent before
        // it; up is the fallback when there is none yet.
        if (length > 0.00001f)
            tangent = toNext / length;
        // Both vertices of a pair share one position and differ only in side, leaving the widening
        // to the shader.
        for (float side : {-1.0f, 1.0f}) {
            float const values[floatsPerVertex] = {points[i].x, points[i].y, points[i].z, tangent.x,  tangent.y,
                                                   tangent.z,   side,        distance,    rope.width, colour.r,
                                                   colour.g,    colour.b,    colour.a};
            vertices.insert(vertices.end(), values, values + floatsPerVertex);
        }
    }
}

void RopeRenderer::upload() {
    // The buffer then keeps its old contents, which is harmless because render draws nothing
    // without strips.
    if (vertices.empty())
        return;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void RopeRenderer::render(std::shared_ptr<graphics::ShaderManager> const& shaders,
                          glm::mat4 const* lightSpaceMatrices) const {
    graphics::Program* program = shaders ? shaders->rope : nullptr;
    if (firsts.empty() || !program || !program->compiled)
        return;
    program->use(true);
    // The caller must supply three matrices.
    graphics::UniformMatArray("lightSpaceMatricies", program, lightSpaceMatrices, 3);
    bool culling = glIsEnabled(GL_CULL_FACE);
    // Lets the strips show from both sides; culling is turned back on only if it was on before.
    if (culling)
        glDisable(GL_CULL_FACE);
    glBindVertexArray(vertexArray);
    glMultiDrawArrays(GL_TRIANGLE_STRIP, firsts.data(), counts.data(), static_cast<GLsizei>(firsts.size()));
    glBindVertexArray(0);
    if (culling)
        glEnable(GL_CULL_FACE);
}

} // namespace qvl::render
