// One pixel of each conversion, shared by every implementation so that the
// formulas exist once. Built only into sources compiled without contraction
// of floating-point operations (see vision/CMakeLists.txt).
#pragma once

#if defined(__FAST_MATH__)
#error "the conversions must be built with exact IEEE arithmetic"
#endif

namespace convert_pixel {

// The chroma terms of a 4:2:2 group, shared by both of its pixels. Each is the
// very product that the per-pixel formulas use, so sharing changes no bit.
struct ChromaTerms {
    double red;      // (V - 128) * 1.402
    double greenU;   // (U - 128) * -0.344
    double greenV;   // (V - 128) * -0.714
    double blue;     // (U - 128) * 1.772
};

inline ChromaTerms chromaTerms(unsigned char u, unsigned char v)
{
    const double cb = static_cast<double>(u) - 128.0;
    const double cr = static_cast<double>(v) - 128.0;
    return {cr * 1.402, cb * -0.344, cr * -0.714, cb * 1.772};
}

// A value of 255.0 or more gives 255, 0.0 or less gives 0, anything between
// is truncated toward zero. Truncating first and clamping the integer gives
// the same byte (every value here lies well inside the int range) and lets
// the compiler use a saturating instruction instead of two branches.
inline unsigned char sampleClamp(double value)
{
    const int truncated = static_cast<int>(value);
    return static_cast<unsigned char>(truncated < 0 ? 0 : (truncated > 255 ? 255 : truncated));
}

inline void yuvPixelWrite(unsigned char luma, const ChromaTerms& c, unsigned char* out)
{
    const double y = static_cast<double>(luma);
    out[0] = sampleClamp(y + c.red);
    out[1] = sampleClamp((y + c.greenU) + c.greenV);
    out[2] = sampleClamp(y + c.blue);
}

inline void rgb565PixelWrite(unsigned char b0, unsigned char b1, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(b0 & 0xF8);
    out[1] = static_cast<unsigned char>(((b0 << 5) & 0xFF) | ((b1 & 0xE0) >> 3));
    out[2] = static_cast<unsigned char>((b1 << 3) & 0xFF);
}

}  // namespace convert_pixel
