#include "client/ClientProgramData.h"

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"
#include "graphics/Material.h"
#include "graphics/Model.h"
#include "graphics/RenderTarget.h"
#include "graphics/VertexArray.h"
#include "online/MasterServer.h"
#include "render/GpuProfiler.h"
#include "render/GrassRenderer.h"
#include "render/InstancedBrickRenderer.h"
#include "render/ItemIconRenderer.h"
#include "render/ParticleSystem.h"
#include "render/PhysicsDebugDrawer.h"
#include "render/PointLights.h"
#include "render/ReflectionProbes.h"
#include "render/RopeRenderer.h"
#include "render/Skybox.h"
#include "render/TerrainRenderer.h"
#include "simulation/PhysicsWorld.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {

namespace {

// The layer of an ordinary face or shirt: the faces first, then the shirts.
int ordinaryDecal(std::vector<std::string> const& faces, std::vector<std::string> const& shirts,
                  std::string const& name) {
    if (name.empty())
        return -1;
    for (size_t index = 0; index < faces.size(); index++)
        if (faces[index] == name)
            return static_cast<int>(index);
    for (size_t index = 0; index < shirts.size(); index++)
        if (shirts[index] == name)
            return static_cast<int>(faces.size() + index);
    return -1;
}

} // namespace

ClientProgramData::ClientProgramData() = default;
ClientProgramData::~ClientProgramData() = default;

int ClientProgramData::getDecal(std::string const& name) const {
    if (name.empty())
        return -1;
    if (customDecalStore) {
        int layer = -1;
        std::string fallback;
        if (customDecalStore->resolve(name, layer, fallback))
            // A fallback is looked up among the ordinary decals only: two images naming each
            // other could otherwise never end.
            return layer != -1 ? layer : ordinaryDecal(faceDecalNames, shirtDecalNames, fallback);
    }
    return ordinaryDecal(faceDecalNames, shirtDecalNames, name);
}

} // namespace qvl::client
