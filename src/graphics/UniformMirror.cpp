/*
 * Pairs the uniform locations of two linked programs once, then carries values across through the
 * CPU on each copy. The constructor lists both programs' uniforms and stores one entry per
 * matching array element. copy() then needs no name lookups: it reads from the stored source
 * handle and writes with glUniform calls, which act on whichever program is in use. Locations hold
 * for one link only, so relinking or deleting either program calls for a new mirror.
 */
#include "graphics/UniformMirror.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include <GL/glew.h>

#include "graphics/Program.h"

namespace qvl::graphics {

namespace {

// Components of the plain uniform types that the copy handles; 0 for any other (samplers).
int floatComponents(GLenum type) {
    // copy() picks its upload call by this count alone, so each count must stand for one type. A
    // 2x2 matrix would also give 4 and be sent as a vec4.
    switch (type) {
    case GL_FLOAT:
        return 1;
    case GL_FLOAT_VEC2:
        return 2;
    case GL_FLOAT_VEC3:
        return 3;
    case GL_FLOAT_VEC4:
        return 4;
    case GL_FLOAT_MAT3:
        return 9;
    case GL_FLOAT_MAT4:
        return 16;
    default:
        return 0;
    }
}

// Booleans share the integer path, since glGetUniformiv and the glUniform*iv calls accept them
// too.
int intComponents(GLenum type) {
    switch (type) {
    case GL_INT:
    case GL_BOOL:
        return 1;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        return 2;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        return 3;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        return 4;
    default:
        return 0;
    }
}

// `size` counts array elements, not bytes or components; it is 1 for a uniform that is no array.
struct Active {
    GLenum type = 0;
    int size = 0;
};

// The plain uniforms of the default block by name, arrays under their bare name.
std::map<std::string, Active> activeUniforms(GLuint handle) {
    std::map<std::string, Active> out;
    GLint count = 0;
    glGetProgramiv(handle, GL_ACTIVE_UNIFORMS, &count);
    std::array<char, 256> name{};
    for (GLint i = 0; i < count; i++) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        glGetActiveUniform(handle, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size, &type,
                           name.data());
        if (floatComponents(type) == 0 && intComponents(type) == 0)
            continue;
        std::string base(name.data(), static_cast<size_t>(std::max<GLsizei>(length, 0)));
        // Members of uniform blocks have no location and need no copy: the blocks are shared.
        if (glGetUniformLocation(handle, base.c_str()) < 0)
            continue;
        // OpenGL reports an array as "name[0]". Only a trailing index is cut: "lights[0].colour"
        // stays whole, as each struct element is listed by itself.
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0)
            base.resize(base.size() - 3);
        out[base] = {type, size};
    }
    return out;
}

} // namespace

UniformMirror::UniformMirror(Program const& from, Program const& to) : fromHandle(from.handle) {
    if (!from.compiled || !to.compiled)
        return;
    std::map<std::string, Active> fromUniforms = activeUniforms(from.handle);
    for (auto const& [name, active] : activeUniforms(to.handle)) {
        auto found = fromUniforms.find(name);
        // The same name must hold the same type in both, else the copy would misread it.
        if (found == fromUniforms.end() || found->second.type != active.type)
            continue;
        // Linking may trim an array to the elements in use, so the sizes can differ: with 8 in one
        // program and 5 in the other, elements 0 to 4 are paired.
        int elements = std::min(active.size, found->second.size);
        for (int element = 0; element < elements; element++) {
            std::string elementName = active.size > 1 ? name + "[" + std::to_string(element) + "]" : name;
            GLint fromLocation = glGetUniformLocation(from.handle, elementName.c_str());
            GLint toLocation = glGetUniformLocation(to.handle, elementName.c_str());
            if (fromLocation >= 0 && toLocation >= 0)
                entries.push_back({fromLocation, toLocation, active.type});
        }
    }
}

void UniformMirror::copy() const {
    // Sized for the largest types handled, a 4x4 matrix and a four-part integer vector:
    // glGetUniform writes a whole value with no bounds check.
    std::array<float, 16> floats{};
    std::array<GLint, 4> ints{};
    for (Entry const& entry : entries) {
        GLenum type = entry.type;
        if (int n = floatComponents(type)) {
            glGetUniformfv(fromHandle, entry.from, floats.data());
            switch (n) {
            case 1:
                glUniform1fv(entry.to, 1, floats.data());
                break;
            case 2:
                glUniform2fv(entry.to, 1, floats.data());
                break;
            case 3:
                glUniform3fv(entry.to, 1, floats.data());
                break;
            case 4:
                glUniform4fv(entry.to, 1, floats.data());
                break;
            case 9:
                // No transpose: the matrix is read back in the same column order that the upload
                // expects.
                glUniformMatrix3fv(entry.to, 1, GL_FALSE, floats.data());
                break;
            default:
                glUniformMatrix4fv(entry.to, 1, GL_FALSE, floats.data());
                break;
            }
        } else {
            // activeUniforms let through only types with a float or integer count, so no float
            // count means an integer or boolean here.
            glGetUniformiv(fromHandle, entry.from, ints.data());
            switch (intComponents(type)) {
            case 1:
                glUniform1iv(entry.to, 1, ints.data());
                break;
            case 2:
                glUniform2iv(entry.to, 1, ints.data());
                break;
            case 3:
                glUniform3iv(entry.to, 1, ints.data());
                break;
            default:
                glUniform4iv(entry.to, 1, ints.data());
                break;
            }
        }
    }
}

} // namespace qvl::graphics
