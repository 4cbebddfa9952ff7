#include "render/FloatImage.h"

#include "content/ContentFiles.h"
#include "graphics/ImageFile.h"

namespace qvl::render {

bool FloatImage::load(std::string const& path) {
    width = height = 0;
    pixels.clear();
    graphics::ImageFile file;
    if (!file.open(content::contentPath(path)) || !file.readHeader() || !file.withinLimits())
        return false;
    size_t count = static_cast<size_t>(file.width) * static_cast<size_t>(file.height) * 3;
    if (file.isHdr()) {
        graphics::ImageFile::Floats floats = file.decodeFloat(3);
        if (!floats)
            return false;
        pixels.assign(floats.get(), floats.get() + count);
    } else {
        graphics::ImageFile::Bytes bytes = file.decode(3);
        if (!bytes)
            return false;
        pixels.resize(count);
        for (size_t i = 0; i < count; i++)
            pixels[i] = static_cast<float>(bytes.get()[i]) / 255.0f;
    }
    width = file.width;
    height = file.height;
    return true;
}

} // namespace qvl::render
