#include "graphics/GlFeatures.h"

#include <GL/glew.h>

namespace qvl::graphics {

bool GlFeatures::textureStorage() {
    return (GLEW_VERSION_4_2 || GLEW_ARB_texture_storage) && glTexStorage2D != nullptr && glTexStorage3D != nullptr;
}

bool GlFeatures::baseInstance() {
    return (GLEW_VERSION_4_2 || GLEW_ARB_base_instance) && glDrawElementsInstancedBaseInstance != nullptr &&
           glDrawArraysInstancedBaseInstance != nullptr;
}

bool GlFeatures::multiDrawIndirect() {
    // The commands' base instances need base instances too; indirect draws read their commands
    // from a buffer (OpenGL 4.0 or ARB_draw_indirect).
    return baseInstance() && (GLEW_VERSION_4_3 || (GLEW_ARB_multi_draw_indirect && GLEW_ARB_draw_indirect)) &&
           glMultiDrawArraysIndirect != nullptr && glMultiDrawElementsIndirect != nullptr;
}

} // namespace qvl::graphics
