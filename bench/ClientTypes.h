#pragma once
// Dynamic types as a client holds them: loaded on the server's side and sent in its type packet.
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "simulation/DynamicType.h"

namespace qvl::bench {

inline std::shared_ptr<simulation::DynamicType> clientDynamicType(std::string const& path, glm::vec3 scale,
                                                                  unsigned id) {
    simulation::DynamicType server;
    server.serverSideLoad(path, id, scale);
    auto type = std::make_shared<simulation::DynamicType>();
    std::string packet = server.createTypePacket();
    std::string popup;
    type->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr, popup);
    return type;
}

} // namespace qvl::bench
