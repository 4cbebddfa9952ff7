// Code shared by the weather programs (rain, rainSplash, snow). GLSL has no include: a stage that
// needs a section carries an exact copy of it, from "begin" to "end", and a test keeps every
// copy identical to this file.

// begin WeatherHash
// Three values in [0, 1) from an integer, the same in every frame: where a drop or flake of that
// instance index lives.
vec3 weatherHash(uint n) {
    uvec3 v = uvec3(n, n ^ 0x9e3779b9u, n + 0x7f4a7c15u) * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return vec3(v >> 8u) / 16777216.0;
}
// end WeatherHash
