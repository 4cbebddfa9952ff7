#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvl::graphics {

// One GLSL stage read from a file and compiled. Problems never stop the game: they are logged,
// the compiler's log is written to "Logs/ <file>.log", and the program that uses the stage then
// fails to link and does nothing. Main thread only, with the render context current; not
// reentrant (all shaders share one text buffer).
class Shader {
public:
    // `type` is one of GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
    // GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER. `handle` stays 0 for another kind or
    // when no shader object could be made. A stage compiled for a program of the shader list
    // names that program: `program` becomes the line "#define PROGRAM_<program>" after the
    // file's first (#version) line, so that one file can serve programs that differ in a part.
    Shader(std::string const& path, uint32_t type, std::string const& program = "");
    ~Shader();
    Shader(Shader const&) = delete;
    Shader& operator=(Shader const&) = delete;

    // True for the five stage kinds above.
    static bool isStageKind(uint32_t type);

    uint32_t type = 0;
    uint32_t handle = 0;

    // Scratch space for stage sources and compiler logs, shared by all shaders: 20000 bytes at
    // first, replaced by a larger one whenever a file or log needs more, never shrunk.
    static std::unique_ptr<char[]> shaderTextStorage;
    static int32_t textStorageSize;

    // Stage files above this size are refused as unreadable.
    static constexpr int32_t maxFileBytes = 16 << 20;
};

} // namespace qvl::graphics
