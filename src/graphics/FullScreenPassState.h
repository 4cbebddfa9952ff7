#pragma once

#include <GL/glew.h>

namespace qvl::graphics {

// Saves what a full-screen pass changes (viewport, draw framebuffer, depth test, face culling,
// blending), turns the three tests off for the pass, and gives everything back when it goes out
// of scope, so a pass drawn in the middle of someone else's frame leaves that frame as it was.
class FullScreenPassState {
public:
    FullScreenPassState();
    ~FullScreenPassState();
    FullScreenPassState(FullScreenPassState const&) = delete;
    FullScreenPassState& operator=(FullScreenPassState const&) = delete;

private:
    GLint viewport[4] = {0, 0, 0, 0};
    GLint framebuffer = 0;
    GLboolean depthTest = GL_FALSE;
    GLboolean culling = GL_FALSE;
    GLboolean blending = GL_FALSE;
};

} // namespace qvl::graphics
