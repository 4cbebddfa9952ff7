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

// Truncating division, in 32 bits when the sum fits: three divisions a pixel are most of the
// cost of a small box, and a 64-bit one takes several times as long.
inline uint64_t divide(uint64_t sum, uint64_t count) {
    if (sum <= UINT32_MAX && count <= UINT32_MAX)
        return static_cast<uint32_t>(sum) / static_cast<uint32_t>(count);
    return sum / count;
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

// Adds rows [begin, end) of a plane, `width` samples each, into `sums` column by column.
template <typename Sample>
void sumRows(vpx_image_t const& image, int plane, int64_t begin, int64_t end, int64_t width, int downShift,
             std::vector<uint32_t>& sums) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int64_t row = begin; row < end; row++) {
        Sample const* line = reinterpret_cast<Sample const*>(image.planes[plane] + row * image.stride[plane]);
        for (int64_t x = 0; x < width; x++)
            sums[static_cast<size_t>(x)] += static_cast<uint32_t>(line[x] >> downShift);
    }
}

uint64_t sumColumns(std::vector<uint32_t> const& sums, int64_t begin, int64_t end) {
    uint64_t total = 0;
    for (int64_t x = begin; x < end; x++)
        total += sums[static_cast<size_t>(x)];
    return total;
}

// One output row at a time: the rows of its box are first added column by column (a pass along
// the planes that vectorises), then each output pixel adds the columns of its box. Column sums of
// at most 4096 rows of 16-bit samples fit in 32 bits.
template <typename Sample>
void convert(vpx_image_t const& image, int edge, int downShift, Matrix const& m, std::vector<uint8_t>& rgba) {
    int const xShift = static_cast<int>(image.x_chroma_shift);
    int const yShift = static_cast<int>(image.y_chroma_shift);
    int64_t const width = image.d_w;
    int64_t const chromaWidth = (width + (int64_t(1) << xShift) - 1) >> xShift;
    std::vector<Span> const rows = spans(image.d_h, edge, yShift);
    std::vector<Span> const columns = spans(width, edge, xShift);
    std::vector<uint32_t> ySums(static_cast<size_t>(width)), uSums(static_cast<size_t>(chromaWidth)),
        vSums(static_cast<size_t>(chromaWidth));
    uint8_t* out = rgba.data();
    for (Span const& r : rows) {
        sumRows<Sample>(image, VPX_PLANE_Y, r.lumaBegin, r.lumaEnd, width, downShift, ySums);
        sumRows<Sample>(image, VPX_PLANE_U, r.chromaBegin, r.chromaEnd, chromaWidth, downShift, uSums);
        sumRows<Sample>(image, VPX_PLANE_V, r.chromaBegin, r.chromaEnd, chromaWidth, downShift, vSums);
        for (Span const& c : columns) {
            uint64_t const y = sumColumns(ySums, c.lumaBegin, c.lumaEnd);
            uint64_t const u = sumColumns(uSums, c.chromaBegin, c.chromaEnd);
            uint64_t const v = sumColumns(vSums, c.chromaBegin, c.chromaEnd);
            uint64_t lumaCount = static_cast<uint64_t>((r.lumaEnd - r.lumaBegin) * (c.lumaEnd - c.lumaBegin));
            uint64_t chromaCount = static_cast<uint64_t>((r.chromaEnd - r.chromaBegin) * (c.chromaEnd - c.chromaBegin));
            int64_t luma = static_cast<int64_t>(divide(y, lumaCount));
            int64_t cb = chromaCount ? static_cast<int64_t>(divide(u, chromaCount)) - 128 : 0;
            int64_t cr = chromaCount ? static_cast<int64_t>(divide(v, chromaCount)) - 128 : 0;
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
