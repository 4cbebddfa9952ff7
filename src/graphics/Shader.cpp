/*
 * Turns a GLSL file into a compiled shader object. The constructor creates the GL object, reads
 * the whole file into a shared static buffer, optionally splices a #define in after the first
 * line, compiles, and then reuses the same buffer for the compiler's log. A failing step logs and
 * returns but keeps the handle made so far, so a nonzero handle does not prove that the stage
 * compiled.
 */
#include "graphics/Shader.h"

#include <fstream>
#include <string_view>

#include <GL/glew.h>

#include "core/FileFunctions.h"
#include "core/Logger.h"

namespace qvl::graphics {

std::unique_ptr<char[]> Shader::shaderTextStorage;
int32_t Shader::textStorageSize = 20000;

namespace {

// Growing replaces the buffer without copying, so old contents are lost and earlier pointers into
// it dangle. Fetch the pointer after this call, as the constructor does.
void ensureStorage(int32_t size) {
    if (!Shader::shaderTextStorage) {
        Shader::textStorageSize = 20000;
        Shader::shaderTextStorage = std::make_unique<char[]>(static_cast<size_t>(Shader::textStorageSize));
    }
    if (size > Shader::textStorageSize) {
        Shader::shaderTextStorage = std::make_unique<char[]>(static_cast<size_t>(size));
        Shader::textStorageSize = size;
    }
}

} // namespace

bool Shader::isStageKind(uint32_t type) {
    return type == GL_VERTEX_SHADER || type == GL_FRAGMENT_SHADER || type == GL_GEOMETRY_SHADER ||
           type == GL_TESS_CONTROL_SHADER || type == GL_TESS_EVALUATION_SHADER;
}

Shader::Shader(std::string const& path, uint32_t kind, std::string const& program) {
    LogScope scope("Shader::Shader");
    ensureStorage(0);

    info("Creating shader from " + path);
    type = kind;
    if (!isStageKind(kind)) {
        error("Invalid shader type requested: " + std::to_string(kind));
        return;
    }

    handle = glCreateShader(kind);
    if (handle == 0) {
        error("glCreateShader failed");
        error(std::to_string(glGetError()));
        return;
    }

    // Opened at the end so that tellg gives the size. Binary mode keeps that size equal to the
    // number of bytes read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        error("Could not open " + path);
        return;
    }
    std::streamoff end = file.tellg();
    file.seekg(0);
    // Catches an empty file and the -1 of a failed tellg. The upper limit, 16777216 bytes, also
    // keeps the cast to int32_t lossless.
    if (end <= 0 || end > maxFileBytes) {
        error("Error getting size of shader file.");
        return;
    }
    int32_t size = static_cast<int32_t>(end);
    ensureStorage(size);
    file.read(shaderTextStorage.get(), size);
    if (file.gcount() != size) {
        error("Error getting size of shader file.");
        return;
    }

    char const* text = shaderTextStorage.get();
    if (program.empty()) {
        // The length is passed because the buffer has no closing zero and may hold older text
        // behind this source.
        GLint length = size;
        glShaderSource(handle, 1, &text, &length);
    } else {
        // After the #version line, which must come first; #line keeps the compiler's line
        // numbers those of the file.
        std::string_view source(text, static_cast<size_t>(size));
        // For a file starting with "#version 330" and a newline, the newline is at 12 and
        // firstLine becomes 13, the start of the second line.
        size_t firstLine = source.find('\n');
        firstLine = firstLine == std::string_view::npos ? source.size() : firstLine + 1;
        // A file that is one line without a newline gets one first, or the #define would run on
        // from that line.
        std::string define = (firstLine == source.size() && firstLine > 0 && source.back() != '\n' ? "\n" : "") +
                             std::string("#define PROGRAM_") + program + "\n#line 2\n";
        char const* parts[3] = {text, define.c_str(), text + firstLine};
        GLint lengths[3] = {static_cast<GLint>(firstLine), static_cast<GLint>(define.size()),
                            static_cast<GLint>(source.size() - firstLine)};
        // OpenGL copies the strings during the call, so the local define may go out of scope and
        // the buffer may be reused for the log.
        glShaderSource(handle, 3, parts, lengths);
    }
    glCompileShader(handle);
    file.close();

    GLint logLength = 0;
    glGetShaderiv(handle, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength <= 0) {
        debug("Shader compiled successfully.");
        return;
    }
    // Any log, warnings included, counts as a problem worth a look.
    ensureStorage(logLength);
    glGetShaderInfoLog(handle, logLength, nullptr, shaderTextStorage.get());
    // The reported length counts the closing zero, so this index is the last byte asked for.
    shaderTextStorage[static_cast<size_t>(logLength - 1)] = '\0';
    std::string logText = shaderTextStorage.get();

    error("Error while compiling " + path + " see associated error file for more info!");
    std::string logPath = "Logs/ " + getFileFromPath(path) + ".log";
    // Each new log replaces the previous one for that file name. The stream creates the file but
    // not the folder.
    std::ofstream logFile(logPath, std::ios::trunc);
    if (!logFile.is_open()) {
        error("Could not open " + logPath + " for output");
        return;
    }
    error(logText);
    logFile << logText;
}

Shader::~Shader() {
    // OpenGL puts off the deletion of a shader that is still attached to a program until it is
    // detached.
    if (handle)
        glDeleteShader(handle);
}

} // namespace qvl::graphics
