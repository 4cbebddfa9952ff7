#pragma once

#include <cstdint>
#include <span>

namespace qvl::render {

// Keeping grass sprites as dense in the distance as up close: box-filtered mip levels of a
// sprite with thin blades lose their opaque texels, so every smaller level's alpha is scaled up
// until it covers as much as the full-size image does. The sprite array's colour layers are
// adjusted once, after loading; normal-map layers are left alone.

// Share of the RGBA texels whose alpha times `scale` reaches 127.5.
float alphaCoverage(std::span<unsigned char const> rgba, float scale = 1.0f);
// The smallest scale (1 to 16, by 16 halving steps) at which the texels reach `target` coverage.
float coverageScale(std::span<unsigned char const> rgba, float target);
// alpha = min(255, round-half-up(alpha x scale)) for every texel.
void scaleAlpha(std::span<unsigned char> rgba, float scale);

// Adjusts every mip level of the first `colourLayers` layers of an RGBA 2D array texture with
// mipmaps. Each read is sized from the level's own width, height and layer count as the
// texture reports them, so sprites of any size are safe. Needs the OpenGL context.
void adjustSpriteMipmaps(uint32_t arrayTexture, int colourLayers);

} // namespace qvl::render
