#pragma once

#include <string>

namespace qvl::server {

// Who named a script function that the server calls later by its name (a timed call, an event
// listener, a save's callback, a vehicle spawn's function). The name is looked up as that script
// sees it: the start script and trusted add-ons in the host's globals, an add-on the host does
// not trust in the add-ons' own globals, where it never reaches what they are not given.
struct FunctionNamer {
    bool sandboxed = false; // an untrusted add-on named it
    std::string addOn;      // which one, for the log ("" when it could not be told)
};

} // namespace qvl::server
