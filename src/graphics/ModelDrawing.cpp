// The model-wide per-frame operations over all instances, and attachment placement.
#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"

namespace qvl::graphics {

// Copies are posed before the meshes are recompiled. One that plays nothing and has no dirty nodes
// is skipped and keeps its last pose.
void Model::updateAll(float milliseconds, glm::vec3 const& cameraPosition, float drawDistance) {
    for (ModelInstance* instance : instances)
        if (!instance->playing.empty() || instance->nodesDirty)
            instance->calculateMeshTransforms(milliseconds, glm::mat4(1.0f), nullptr, -1);

    glm::vec3 min, max;
    if (drawDistance > 0.0f && getDrawnBounds(min, max)) {
        float largestScale = std::max({std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)});
        drawDistance += 0.5f * glm::length(max - min) * largestScale;
    }
    for (auto const& mesh : meshes)
        mesh->recompileInstances(cameraPosition, drawDistance);
}

void Model::render(std::shared_ptr<ShaderManager> shaders, bool useMaterials) const {
    for (auto const& mesh : meshes)
        mesh->render(shaders, useMaterials);
}

// An index out of range draws nothing, so the -1 of a failed mesh lookup can be passed straight
// in.
void Model::renderMesh(std::shared_ptr<ShaderManager> shaders, int mesh) const {
    if (mesh >= 0 && size_t(mesh) < meshes.size())
        meshes[size_t(mesh)]->render(shaders, true);
}

void Model::renderMeshOnce(std::shared_ptr<ShaderManager> shaders, int mesh) const {
    if (mesh >= 0 && size_t(mesh) < meshes.size())
        meshes[size_t(mesh)]->renderOnce(shaders);
}

void Model::renderSingleInstance(unsigned slot) const {
    for (auto const& mesh : meshes)
        mesh->renderSingleInstance(slot);
}

// Places an attachment so that its lowest point after rotation, not its origin, sits at
// attachOffset.y. With a box from y -1 to 3, no rotation and an offset of 0.5, the shift is 0.5 +
// 1 = 1.5 and the bottom lands at 0.5.
glm::mat4 Model::getAttachTransform(float attachScale) const {
    glm::mat4 rotation = glm::mat4_cast(attachRotation);
    float lowest = 0.0f;
    glm::vec3 min, max;
    if (getDrawnBounds(min, max)) {
        bool first = true;
        for (int corner = 0; corner < 8; corner++) {
            // Bits 0, 1 and 2 of corner pick max or min for x, y and z: corner 5 is max.x, min.y,
            // max.z.
            glm::vec3 point((corner & 1) ? max.x : min.x, (corner & 2) ? max.y : min.y, (corner & 4) ? max.z : min.z);
            float y = glm::vec3(rotation * glm::vec4(point, 1.0f)).y;
            lowest = first ? y : std::min(lowest, y);
            first = false;
        }
    }
    glm::vec3 offset(attachOffset.x, attachOffset.y - lowest, attachOffset.z);
    // Read right to left: scale, rotate, shift. The shift is scaled too, so it fits the scaled
    // box.
    return glm::translate(glm::mat4(1.0f), attachScale * offset) * rotation *
           glm::scale(glm::mat4(1.0f), glm::vec3(attachScale));
}

} // namespace qvl::graphics
