#include "render/VideoConversion.h"

#include <algorithm>

namespace qvl::render {
namespace {

struct Matrix {
    float lumaOffset, lumaScale, kr, kgb, kgr, kb;
};

constexpr Matrix bt601Studio{16, 1.1643835f, 1.596f, -0.3918f, -0.813f, 2.0172f};
constexpr Matrix bt601Full{0, 1, 1.402f, -0.344136f, -0.714136f, 1.772f};
constexpr Matrix bt709Studio{16, 1.1643835f, 1.7927f, -0.2132f, -0.5329f, 2.1124f};
constexpr Matrix bt709Full{0, 1, 1.5748f, -0.1873f, -0.4681f, 1.8556f};

uint8_t toByte(float value) {
    if (value < 0)
        return 0;
    if (value > 255)
        return 255;
    return static_cast<uint8_t>(value);
}

// The source span of one output row or column: [lumaBegin, lumaEnd) and the chroma [begin, end).
struct Span {
    int64_t lumaBegin, lumaEnd, chromaBegin, chromaEnd;
};

std::vector<Span> spans(int64_t sourceSize, int64_t edge, int shift) {
    std::vector<Span> result(static_cast<size_t>(edge));
    int64_t const chromaSize = (sourceSize + (int64_t(1) << shift) - 1) >> shift;
    for (int64_t i = 0; i < edge; i++) {
        Span& span = result[static_cast<size_t>(i)];
        span.lumaBegin = i * sourceSize / edge;
        span.lumaEnd = std::max((i + 1) * sourceSize / edge, span.lumaBegin + 1);
        span.chromaBegin = span.lumaBegin >> shift;
        span.chromaEnd = std::min(((span.lumaEnd - 1) >> shift) + 1, chromaSize);
    }
    return result;
}

template <typename Sample>
void convert(vpx_image_t const& image, int edge, int downShift, Matrix const& m, std::vector<uint8_t>& rgba) {
    std::vector<Span> const rows = spans(image.d_h, edge, static_cast<int>(image.y_chroma_shift));
    std::vector<Span> const columns = spans(image.d_w, edge, static_cast<int>(image.x_chroma_shift));
    auto row = [&](int plane, int64_t index) {
        return reinterpret_cast<Sample const*>(image.planes[plane] + index * image.stride[plane]);
    };
    uint8_t* out = rgba.data();
    for (Span const& r : rows) {
        for (Span const& c : columns) {
            uint64_t y = 0, u = 0, v = 0;
            for (int64_t sy = r.lumaBegin; sy < r.lumaEnd; sy++) {
                Sample const* line = row(VPX_PLANE_Y, sy);
                for (int64_t sx = c.lumaBegin; sx < c.lumaEnd; sx++)
                    y += static_cast<uint64_t>(line[sx] >> downShift);
            }
            for (int64_t sy = r.chromaBegin; sy < r.chromaEnd; sy++) {
                Sample const* lineU = row(VPX_PLANE_U, sy);
                Sample const* lineV = row(VPX_PLANE_V, sy);
                for (int64_t sx = c.chromaBegin; sx < c.chromaEnd; sx++) {
                    u += static_cast<uint64_t>(lineU[sx] >> downShift);
                    v += static_cast<uint64_t>(lineV[sx] >> downShift);
                }
            }
            uint64_t lumaCount = static_cast<uint64_t>((r.lumaEnd - r.lumaBegin) * (c.lumaEnd - c.lumaBegin));
            uint64_t chromaCount = static_cast<uint64_t>((r.chromaEnd - r.chromaBegin) * (c.chromaEnd - c.chromaBegin));
            int64_t luma = static_cast<int64_t>(y / lumaCount);
            int64_t cb = chromaCount ? static_cast<int64_t>(u / chromaCount) - 128 : 0;
            int64_t cr = chromaCount ? static_cast<int64_t>(v / chromaCount) - 128 : 0;
            float const yp = (static_cast<float>(luma) - m.lumaOffset) * m.lumaScale;
            float const fcb = static_cast<float>(cb), fcr = static_cast<float>(cr);
            out[0] = toByte(m.kr * fcr + yp);
            out[1] = toByte((m.kgb * fcb + yp) + m.kgr * fcr);
            out[2] = toByte(m.kb * fcb + yp);
            out[3] = 255;
            out += 4;
        }
    }
}

} // namespace

void convertToRgba(vpx_image_t const& image, int edge, std::vector<uint8_t>& rgba) {
    if (image.d_w < 1 || image.d_h < 1 || edge < 1)
        return;
    rgba.resize(static_cast<size_t>(edge) * static_cast<size_t>(edge) * 4);
    bool const bt709 = image.cs == VPX_CS_BT_709;
    bool const full = image.range == VPX_CR_FULL_RANGE;
    Matrix const& matrix = bt709 ? (full ? bt709Full : bt709Studio) : (full ? bt601Full : bt601Studio);
    if (image.fmt & VPX_IMG_FMT_HIGHBITDEPTH)
        convert<uint16_t>(image, edge, std::max(0, static_cast<int>(image.bit_depth) - 8), matrix, rgba);
    else
        convert<uint8_t>(image, edge, 0, matrix, rgba);
}

} // namespace qvl::render
