// Linked into every executable of a sanitizer build, and only there.
//
// LeakSanitizer reports what is still allocated at exit, with the stack it was allocated on.
// System libraries that the window and driver stack load at run time (the software GL driver
// above all) keep a few small allocations alive past the moment they are unloaded at shutdown;
// once unloaded, their frames can no longer be named, so no suppression can match them and every
// client run reports a leak that is not ours. Keeping loaded libraries loaded until the process
// ends (the kernel frees them then anyway) keeps such allocations attributable, so the
// suppression file covers them and a report means a leak of our own.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
