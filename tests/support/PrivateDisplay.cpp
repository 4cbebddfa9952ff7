/*
 * Points the process's DISPLAY at an Xvfb server for the object's lifetime, so X clients that read
 * it meanwhile connect there.
 */
#include "support/PrivateDisplay.h"

#include <cstdlib>

namespace qvl::test {

PrivateDisplay::PrivateDisplay(int width, int height)
    : server(std::make_unique<XvfbDisplay>(root / "screen", root / "xvfb.txt", width, height)) {
    if (!server->ready())
        return;
    // Copied before setenv, which may invalidate getenv's pointer. An unset DISPLAY leaves
    // `previous` empty, so the destructor unsets it again.
    if (char const* outer = std::getenv("DISPLAY"))
        previous = outer;
    ::setenv("DISPLAY", server->display().c_str(), 1);
    replaced = true;
}

PrivateDisplay::~PrivateDisplay() {
    if (replaced) {
        if (previous)
            ::setenv("DISPLAY", previous->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    server.reset(); // before the folder holding its screen goes
}

std::optional<Screenshot> PrivateDisplay::screenshot(std::string& problem) const {
    if (!ready()) {
        problem = "no display";
        return std::nullopt;
    }
    return readXwd(server->screenFile(), problem);
}

} // namespace qvl::test
