/*
 * Ties one vertex array object, and its vertex buffer if there is one, to the lifetime of a C++
 * object.
 */
#include "graphics/VertexArray.h"

#include <GL/glew.h>

namespace qvl::graphics {

VertexArray::VertexArray() { glGenVertexArrays(1, &vao); }

VertexArray::VertexArray(std::vector<float> const& vertices2d) : VertexArray() {
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices2d.size() * sizeof(float)), vertices2d.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // The attribute remembers the buffer bound at this moment, so the later unbinding is harmless.
    // Each vertex takes 8 bytes: six floats make three vertices.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

VertexArray::~VertexArray() {
    if (buffer)
        glDeleteBuffers(1, &buffer);
    if (vao)
        glDeleteVertexArrays(1, &vao);
}

void VertexArray::bind() const { glBindVertexArray(vao); }

} // namespace qvl::graphics
