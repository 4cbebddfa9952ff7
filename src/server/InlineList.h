#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace qvl::server {

// A short list of plain values kept inside its owner, on the heap only past `inlined` values.
// The navigation keeps a few of these per cell in its search maps: reading one then touches the
// map's slot alone rather than the slot and a separate heap block, which dominated the search's
// time. The heap block, once made, is kept for reuse.
template <typename T, uint32_t inlined>
class InlineList {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    void assign(T const* first, T const* last) {
        size_t const count = static_cast<size_t>(last - first);
        if (count > inlined && count > spillCapacity) {
            spill = std::make_unique<T[]>(count);
            spillCapacity = static_cast<uint32_t>(count);
        }
        std::copy(first, last, count > inlined ? spill.get() : items);
        length = static_cast<uint32_t>(count);
    }
    T const* data() const { return length > inlined ? spill.get() : items; }
    T const* begin() const { return data(); }
    T const* end() const { return data() + length; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    T const& operator[](size_t at) const { return data()[at]; }

private:
    // Footprints hold far fewer spans than 2^32.
    uint32_t length = 0;
    uint32_t spillCapacity = 0;
    T items[inlined]{};
    std::unique_ptr<T[]> spill;
};

} // namespace qvl::server
