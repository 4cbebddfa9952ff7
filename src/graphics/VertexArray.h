#pragma once

#include <cstdint>
#include <vector>

namespace qvl::graphics {

// A vertex array object with an optional buffer of 2-float vertices at attribute 0. Made and
// deleted with the OpenGL context current; without vertices it has no attributes at all (the
// full-screen triangle, whose vertex shader makes its corners from gl_VertexID).
class VertexArray {
public:
    VertexArray();
    explicit VertexArray(std::vector<float> const& vertices2d);
    ~VertexArray();
    VertexArray(VertexArray const&) = delete;
    VertexArray& operator=(VertexArray const&) = delete;

    void bind() const;

    uint32_t vao = 0;
    uint32_t buffer = 0;
};

} // namespace qvl::graphics
