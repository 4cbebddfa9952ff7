#pragma once

#include <string>
#include <vector>

// Each subcommand: the arguments after its name; returns the exit status.
// (Declare new subcommands here and add their row to the table in Inspect.cpp.)
