#pragma once

namespace qvl::graphics {

// OpenGL features newer than 3.3 that drawing uses when the context has them, and replaces by
// their 3.3 equivalents when it does not (the render context falls back to a 3.3 context when
// the requested one fails). Asked on every use, from GLEW's flags and its loaded entry points,
// so a context that lacks a feature never reaches a function its driver did not give.
// Main thread, with a context current and GLEW started.
struct GlFeatures {
    // Immutable texture storage (glTexStorage2D/3D): OpenGL 4.2 or ARB_texture_storage.
    static bool textureStorage();
    // Instanced draws from a base instance: OpenGL 4.2 or ARB_base_instance.
    static bool baseInstance();
    // Many draws from one call with commands in a buffer (glMultiDraw*Indirect, base instances
    // honoured): OpenGL 4.3 or ARB_multi_draw_indirect with ARB_draw_indirect.
    static bool multiDrawIndirect();
};

} // namespace qvl::graphics
