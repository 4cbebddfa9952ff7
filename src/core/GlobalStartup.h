#pragma once

#include <memory>

namespace qvl {

class SettingManager;
struct ExecutableArguments;

// Milliseconds since globalStartup began, whole milliseconds. A double: a float clock stops
// counting single milliseconds after 4.7 hours, which a long-running server passes.
double getTicksMS();

// Starts libcurl and ENet (both modes) and, for the client, SDL with the OpenGL attributes of the
// graphics settings and the Dear ImGui context. Returns true when ENet or SDL could not be started.
bool globalStartup(std::shared_ptr<SettingManager> settings, ExecutableArguments const& arguments);

// Stops what globalStartup started, in reverse.
void globalShutdown(ExecutableArguments const& arguments);

} // namespace qvl
