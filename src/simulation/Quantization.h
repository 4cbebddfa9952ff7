#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace qvl::simulation {

// The small fixed-size encodings of positions, rotations and velocities that object records
// carry many times a second. Multi-byte words are big-endian. Each function writes or reads
// exactly its number of bytes; the caller makes sure they fit.

// 8 bytes: three 21-bit codes in steps of 1/64 over -16384 to 16383.984375 (clamped).
void addPosition(unsigned char* out, glm::vec3 const& position);
void getPosition(unsigned char const* in, glm::vec3& position);

// True when every component's size is at most 511/64 (false for a not-a-number).
bool positionDeltaFits(glm::vec3 const& delta);
// 4 bytes: three 10-bit two's complement codes in steps of 1/64 over -8 to 7.984375.
void addPositionDelta(unsigned char* out, glm::vec3 const& delta);
void getPositionDelta(unsigned char const* in, glm::vec3& delta);

// 4 bytes: the index of the largest component and the other three as 10-bit sign and
// magnitude. Meant for unit quaternions; other input is clamped to what the fields hold. The
// reader always gives a unit quaternion, whatever the bytes.
void addQuaternion(unsigned char* out, glm::quat rotation);
void getQuaternion(unsigned char const* in, glm::quat& rotation);

// 6 bytes: per axis a sign bit with a 7-bit integer part, then the fraction in 1/255 steps.
// Sizes past 127 keep 127; a not-a-number component is written as 0.
void addVelocity(unsigned char* out, glm::vec3 const& velocity);
void getVelocity(unsigned char const* in, glm::vec3& velocity);

// 4 bytes: per axis a sign bit and a 9-bit magnitude in steps of 1/8 (at most 63.875).
void addAngularVelocity(unsigned char* out, glm::vec3 const& angularVelocity);
void getAngularVelocity(unsigned char const* in, glm::vec3& angularVelocity);

} // namespace qvl::simulation
