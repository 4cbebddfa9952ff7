/*
 * Links shader stages into an OpenGL program, points its samplers at fixed texture units and keeps
 * uniform values for sending again. Stages are bound first, then compiled; uniforms are registered
 * after a successful compile, because their locations are looked up at registration and would
 * otherwise be stored as -1. Making the program current can replay the stored values. The free
 * functions at the end write straight to whichever program is current.
 */
#include "graphics/Program.h"

#include <fstream>
#include <memory>

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include "core/Logger.h"
#include "graphics/Shader.h"

namespace qvl::graphics {

Program::~Program() {
    if (handle)
        glDeleteProgram(handle);
}

// Only fills a slot; the slots are read in compile(), so a shader bound later has no effect until
// the next compile. A null shader or an unknown type is logged and changes no slot.
void Program::bindShader(Shader* shader) {
    LogScope scope("program::bindShader");
    if (!shader) {
        error("Invalid shader type!");
        return;
    }
    switch (shader->type) {
    case GL_VERTEX_SHADER:
        vertexShader = shader;
        break;
    case GL_FRAGMENT_SHADER:
        fragmentShader = shader;
        break;
    case GL_TESS_EVALUATION_SHADER:
        tessEvaluationShader = shader;
        break;
    case GL_TESS_CONTROL_SHADER:
        tessControlShader = shader;
        break;
    case GL_GEOMETRY_SHADER:
        geometryShader = shader;
        break;
    default:
        error("Invalid shader type!");
        break;
    }
}

void Program::compile() {
    LogScope scope("program::compile");
    debug("Creating program");
    if (handle) {
        // Linking again would leave the old object behind; one compile per program.
        glDeleteProgram(handle);
        // Cleared at once, so that if creating or linking the new program fails, use() does not
        // take it for a linked one.
        compiled = false;
    }
    handle = glCreateProgram();
    if (handle == 0) {
        error("glCreateProgram failed: " + std::to_string(glGetError()));
        return;
    }

    // Empty slots and shaders without an OpenGL object are left out; whether the remaining stages
    // suffice is decided by the link status.
    for (Shader* stage : {vertexShader, fragmentShader, tessEvaluationShader, tessControlShader, geometryShader})
        if (stage && stage->handle)
            glAttachShader(handle, stage->handle);
    glLinkProgram(handle);

    GLint status = 0;
    glGetProgramiv(handle, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) {
        info("Program created succesfully.");
        // Must be set before the samplers are registered: that method returns early, and location
        // lookups give -1, while it is false.
        compiled = true;
        registerSamplerUniforms();
        return;
    }

    // The handle stays set after a failed link, so the destructor still deletes the object;
    // `compiled` is what tells whether the program can be used.
    error("Could not create program! ");
    GLint logLength = 0;
    glGetProgramiv(handle, GL_INFO_LOG_LENGTH, &logLength);
    // Also protects the code below, which writes at index `logLength - 1`.
    if (logLength <= 0) {
        error("Could not get error log for program compilation.");
        return;
    }
    auto logText = std::make_unique<char[]>(static_cast<size_t>(logLength));
    glGetProgramInfoLog(handle, logLength, nullptr, logText.get());
    // The reported length includes the terminating zero: for a length of 120 it sits at index 119.
    logText[static_cast<size_t>(logLength - 1)] = '\0';
    // Truncating means the file holds just the latest failure.
    std::ofstream logFile("Logs/shaderProgram.log", std::ios::trunc);
    if (!logFile.is_open()) {
        error("Could not open Logs/shaderProgram.log for write!");
        return;
    }
    logFile << logText.get();
    error(logText.get());
}

void Program::use(bool resendUniforms) const {
    // A program that failed to link draws nothing: leaving the previous one bound would draw
    // the following calls with another program's shaders.
    if (!compiled) {
        glUseProgram(0);
        return;
    }
    // Has to come before the uniforms are sent, since glUniform calls write to the current
    // program.
    glUseProgram(handle);
    if (resendUniforms)
        resetUniforms();
}

int32_t Program::getUniformLocation(std::string const& name) const { return getUniformLocation(name.c_str()); }

// Asked in every frame, so it opens no log scope: a scope's name would be a new string each time.
int32_t Program::getUniformLocation(char const* name) const {
    // Asking a program that did not link is an OpenGL error; it has no uniforms to find.
    if (!handle || !compiled)
        return -1;
    return glGetUniformLocation(handle, name);
}

// Block and buffer meet at the binding number: if two programs tie their blocks to binding 2, both
// read the buffer last bound there.
void Program::bindUniformBlock(std::string const& name, uint32_t buffer, uint32_t binding) const {
    if (handle) {
        GLuint index = glGetUniformBlockIndex(handle, name.c_str());
        if (index != GL_INVALID_INDEX)
            glUniformBlockBinding(handle, index, binding);
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
}

void Program::registerSamplerUniforms() {
    if (!compiled)
        return;
    // The glUniform1i calls below need this program current, and it stays current afterwards.
    use(true);
    for (TextureLocationName const& sampler : textureLocationNames) {
        int32_t location = getUniformLocation(sampler.name);
        // A sampler takes a unit number, not a texture: the value 3 reads from GL_TEXTURE0 + 3.
        // Names this program does not use are skipped.
        if (location != -1)
            glUniform1i(location, static_cast<GLint>(sampler.unit));
    }
}

// Expects this program to be current already, as use() ensures. The kind of entry n tells which of
// the value lists holds its real value.
void Program::resetUniforms() const {
    for (size_t n = 0; n < uniformLocations.size(); n++) {
        if (!resendOnUse[n] || uniformLocations[n] == -1)
            continue;
        switch (uniformKinds[n]) {
        case UniformMatrix:
            // No transpose is asked for, because glm stores matrices column by column, as OpenGL
            // expects.
            glUniformMatrix4fv(uniformLocations[n], 1, GL_FALSE, glm::value_ptr(matrixValues[n]));
            break;
        case UniformFloat:
            glUniform1f(uniformLocations[n], floatValues[n]);
            break;
        case UniformInt:
            glUniform1i(uniformLocations[n], intValues[n]);
            break;
        case UniformVector3:
            glUniform3f(uniformLocations[n], vec3Values[n].x, vec3Values[n].y, vec3Values[n].z);
            break;
        }
    }
}

// Every list gets an entry, with fillers for the kinds not used, so that one index fits them all.
// Nothing is sent to OpenGL here; the value first goes out when resetUniforms() runs, and only if
// marked for it. A name that is not found is stored with -1 and skipped then. Registering a name
// twice keeps both entries, and the later one is sent last.
int32_t Program::registerUniform(std::string const& name, bool resend, UniformType kind, glm::mat4 const& matrix,
                                 float floatValue, int32_t intValue, glm::vec3 const& vector) {
    int32_t location = getUniformLocation(name);
    uniformLocations.push_back(location);
    resendOnUse.push_back(resend);
    uniformKinds.push_back(kind);
    matrixValues.push_back(matrix);
    floatValues.push_back(floatValue);
    intValues.push_back(intValue);
    vec3Values.push_back(vector);
    return location;
}

int32_t Program::registerUniformMat(std::string const& name, bool resend, glm::mat4 const& value) {
    return registerUniform(name, resend, UniformMatrix, value, 0.0f, 0, glm::vec3(0.0f));
}

int32_t Program::registerUniformFloat(std::string const& name, bool resend, float value) {
    LogScope scope("program::registerUniformFloat");
    return registerUniform(name, resend, UniformFloat, glm::mat4(1.0f), value, 0, glm::vec3(0.0f));
}

int32_t Program::registerUniformInt(std::string const& name, bool resend, int32_t value) {
    return registerUniform(name, resend, UniformInt, glm::mat4(1.0f), 0.0f, value, glm::vec3(0.0f));
}

// Stored as an int of 1 or 0, since OpenGL sets bool uniforms through the int call.
int32_t Program::registerUniformBool(std::string const& name, bool resend, bool value) {
    return registerUniformInt(name, resend, value ? 1 : 0);
}

int32_t Program::registerUniformVec3(std::string const& name, bool resend, glm::vec3 const& value) {
    return registerUniform(name, resend, UniformVector3, glm::mat4(1.0f), 0.0f, 0, value);
}

void UniformMat(int32_t location, glm::mat4 const& matrix) {
    glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(matrix));
}

void UniformVec3(int32_t location, glm::vec3 const& vector) { glUniform3f(location, vector.x, vector.y, vector.z); }

void UniformVec4(int32_t location, glm::vec4 const& vector) {
    glUniform4f(location, vector.x, vector.y, vector.z, vector.w);
}

// Locations come from `program` but the values go to the current program, so the two must be the
// same. For "bones" and a count of 2 it looks up "bones[0]" and "bones[1]"; OpenGL ignores writes
// to an element whose location is -1. A count of 0 or less sends nothing.
void UniformMatArray(std::string const& name, Program const* program, glm::mat4 const* matrices, int count) {
    if (!program || !matrices)
        return;
    for (int i = 0; i < count; i++)
        UniformMat(program->getUniformLocation(name + "[" + std::to_string(i) + "]"), matrices[i]);
}

} // namespace qvl::graphics
