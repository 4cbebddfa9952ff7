/*
 * The constructor reads the current OpenGL state into the members and then switches the three
 * tests off; the destructor writes the saved values back, so both must run with the same context
 * current.
 */
#include "graphics/FullScreenPassState.h"

namespace qvl::graphics {

FullScreenPassState::FullScreenPassState() {
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    depthTest = glIsEnabled(GL_DEPTH_TEST);
    culling = glIsEnabled(GL_CULL_FACE);
    blending = glIsEnabled(GL_BLEND);
    // Only after the queries: disabled earlier, each flag would be saved as false.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
}

FullScreenPassState::~FullScreenPassState() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    auto restore = [](GLenum state, GLboolean on) { on ? glEnable(state) : glDisable(state); };
    restore(GL_DEPTH_TEST, depthTest);
    restore(GL_CULL_FACE, culling);
    restore(GL_BLEND, blending);
}

} // namespace qvl::graphics
