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

} // namespace qvl::graphics
