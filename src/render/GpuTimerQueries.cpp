/*
 * Passes the profiler's timer calls on to OpenGL through the functions GLEW loads.
 */
#include "render/GpuTimerQueries.h"

#include <GL/glew.h>

namespace qvl::render {

bool GpuTimerQueries::supported() {
    // The function pointers are checked as well, since calling one that GLEW couldn't load would
    // crash.
    return (GLEW_ARB_timer_query || GLEW_VERSION_3_3) && glQueryCounter != nullptr && glGetQueryObjectui64v != nullptr;
}

void GpuTimerQueries::generate(int count, uint32_t* queries) { glGenQueries(count, queries); }

void GpuTimerQueries::destroy(int count, uint32_t const* queries) { glDeleteQueries(count, queries); }

void GpuTimerQueries::timestamp(uint32_t query) { glQueryCounter(query, GL_TIMESTAMP); }

bool GpuTimerQueries::available(uint32_t query) {
    GLint ready = 0;
    glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &ready);
    return ready != 0;
}

// OpenGL waits here until the result is there, so available() should be asked first. The 64-bit
// call matters: 32 bits of nanoseconds wrap after about 4.3 seconds.
uint64_t GpuTimerQueries::result(uint32_t query) {
    GLuint64 value = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &value);
    return value;
}

} // namespace qvl::render
