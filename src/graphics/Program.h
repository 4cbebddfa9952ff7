#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "graphics/TextureLocations.h"

namespace qvl::graphics {

class Shader;

// The kind of a registered uniform value.
enum UniformType : int32_t {
    UniformMatrix = 0,
    UniformFloat = 1,
    UniformInt = 2,
    UniformVector3 = 3,
};

// Up to five shader stages linked together. Using a program that did not link unbinds the current
// one (program 0), so the draw calls that follow draw nothing. Main thread only, with the
// render context current. The stages are not owned (the shader manager keeps them).
class Program {
public:
    Program() = default;
    // Deletes the program object, when one was made.
    ~Program();
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    // Puts the shader in the slot of its stage kind, replacing what was there.
    void bindShader(Shader* shader);
    // Links the stages; on success sets `compiled`, leaves the program current and assigns the
    // fixed sampler units. A failure is logged and its log written to "Logs/shaderProgram.log".
    void compile();
    // Makes the program current (and re-sends the registered uniforms when asked); a program that
    // is not compiled unbinds the current one instead.
    void use(bool resendUniforms = false) const;
    // -1 when the program has no such active uniform. Asks OpenGL every time.
    int32_t getUniformLocation(std::string const& name) const;
    // The same for a name written in the code, which the frame asks for without making a string.
    int32_t getUniformLocation(char const* name) const;
    // Binds the named block of this program (when it has one) to `binding`, and always binds
    // `buffer` to that binding point for the whole context.
    void bindUniformBlock(std::string const& name, uint32_t buffer, uint32_t binding) const;
    // Sets every sampler uniform of TextureLocations that the program uses to its fixed unit.
    void registerSamplerUniforms();
    // Re-sends every registered uniform marked to be re-sent on use.
    void resetUniforms() const;

    // Register a uniform value to keep; each returns the uniform's location.
    int32_t registerUniformMat(std::string const& name, bool resendOnUse, glm::mat4 const& value);
    int32_t registerUniformFloat(std::string const& name, bool resendOnUse, float value);
    int32_t registerUniformInt(std::string const& name, bool resendOnUse, int32_t value);
    int32_t registerUniformBool(std::string const& name, bool resendOnUse, bool value);
    int32_t registerUniformVec3(std::string const& name, bool resendOnUse, glm::vec3 const& value);

    bool compiled = false;
    Shader* vertexShader = nullptr;
    Shader* fragmentShader = nullptr;
    Shader* tessEvaluationShader = nullptr;
    Shader* tessControlShader = nullptr;
    Shader* geometryShader = nullptr;
    uint32_t handle = 0;
    // Registered uniforms: entry n of every list belongs to the n-th registration.
    std::vector<int32_t> uniformLocations;
    std::vector<bool> resendOnUse;
    std::vector<UniformType> uniformKinds;
    std::vector<glm::mat4> matrixValues;
    std::vector<float> floatValues;
    std::vector<int32_t> intValues;
    std::vector<glm::vec3> vec3Values;

private:
    int32_t registerUniform(std::string const& name, bool resend, UniformType kind, glm::mat4 const& matrix,
                            float floatValue, int32_t intValue, glm::vec3 const& vector);
};

// Each of these acts on the program that is current.
void UniformMat(int32_t location, glm::mat4 const& matrix);
void UniformVec3(int32_t location, glm::vec3 const& vector);
void UniformVec4(int32_t location, glm::vec4 const& vector);
// Sets name[0] to name[count - 1], looking each element up through the program.
void UniformMatArray(std::string const& name, Program const* program, glm::mat4 const* matrices, int count);

} // namespace qvl::graphics
