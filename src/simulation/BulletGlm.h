/*
 * Converts vectors and quaternions between Bullet and glm by value, component by component.
 */
#pragma once

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace qvl::simulation {

inline glm::vec3 toGlm(btVector3 const& v) { return glm::vec3(v.x(), v.y(), v.z()); }
// The glm constructor takes w first, Bullet's takes it last.
inline glm::quat toGlm(btQuaternion const& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }
inline btVector3 toBullet(glm::vec3 const& v) { return btVector3(v.x, v.y, v.z); }
inline btQuaternion toBullet(glm::quat const& q) { return btQuaternion(q.x, q.y, q.z, q.w); }

} // namespace qvl::simulation
