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

// Gives the texels that a cut-out never shows (alpha below 128) the alpha-weighted mean colour of
// the sprite, so that the smaller mip levels, which average them in, keep the blades' colour
// instead of darkening towards the colour of empty texels (often black); a fully transparent
// sprite is left alone. True when a texel changed.
bool fillHiddenColour(std::span<unsigned char> rgba);

// Adjusts every mip level of the first `colourLayers` layers of an RGBA 2D array texture with
// mipmaps. Each read is sized from the level's own width, height and layer count as the
// texture reports them, so sprites of any size are safe. The hidden texels of the full-size level
// are filled first (fillHiddenColour) and the smaller levels made anew from it. Needs the OpenGL
// context.
void adjustSpriteMipmaps(uint32_t arrayTexture, int colourLayers);

} // namespace qvl::render
