#pragma once

#include <cstdint>
#include <vector>

namespace qvl::graphics {

class Program;

// Gives one program the current values of another's plain uniforms: every active uniform that
// both have under the same name and type, array elements included, samplers left out (their
// units are fixed at link). For two programs that draw the same surfaces in turn, so that the
// callers keep setting one of them. Main thread only, with the render context current.
class UniformMirror {
public:
    UniformMirror() = default;
    // Reads both programs' uniform lists; a program that is not compiled mirrors nothing.
    UniformMirror(Program const& from, Program const& to);

    // Copies the values as they stand in `from` into `to`, which must be the current program.
    void copy() const;

    struct Entry {
        int32_t from = -1;
        int32_t to = -1;
        uint32_t type = 0;
    };
    std::vector<Entry> entries;

private:
    uint32_t fromHandle = 0;
};

} // namespace qvl::graphics
