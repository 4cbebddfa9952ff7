#pragma once

namespace qvl::online {

// Puts a staged update under "Update/" in place. True when one was applied.
bool applyStagedUpdate();

// Re-executes the program; returns only when it did not. With `countRelaunch` the environment
// variable QVL_UPDATED counts relaunches and a second failing one gives up; without it the
// variable is set to 0 and "qvl://" arguments are left out.
void relaunchAfterUpdate(int argc, char** argv, bool countRelaunch);

} // namespace qvl::online
