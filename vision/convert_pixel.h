// One pixel of each conversion, shared by every implementation so that the
// formulas exist once: the portable code uses these functions, and the wide
// sets compute the same integers with the constants below.
#pragma once

#if defined(__FAST_MATH__)
#error "the conversions must be built with exact IEEE arithmetic"
#endif

namespace convert_pixel {

// ---- YUV to RGB in integers
//
// The formula's coefficients are multiples of 1/500: 1.402 = 701/500,
// 0.344 = 172/500, 0.714 = 357/500, 1.772 = 886/500. With cb = U - 128 and
// cr = V - 128 each channel is Y plus a chroma term n / 500, and since Y is
// a whole number, truncating the exact sum (a positive one; a sum of 0 or
// less clamps to 0 either way) is Y + floor(n / 500). Where n / 500 is not
// a whole number it lies at least 1/500 from one, far beyond the doubles'
// rounding error, so the doubles truncate to the same byte. Where it is
// whole, the doubles may land a hair below it and truncate one lower: red
// (701 cr) and blue (886 cb) are whole only at 0, where the products are
// exact, but green (-172 cb - 357 cr) is whole for 131 other chroma pairs,
// and for 1328 of their (Y, U, V) triples the doubles give one less than
// exact arithmetic. Those pixels take their green from the doubles
// (greenByDoubles), the only place where doubles remain.
constexpr int kDenominator = 500;
constexpr int kRedV = 701;
constexpr int kGreenU = -172;
constexpr int kGreenV = -357;
constexpr int kBlueU = 886;

// floor(n / d) for d > 0.
constexpr int floorDivide(int n, int d)
{
    return n >= 0 ? n / d : -((d - 1 - n) / d);
}

constexpr int redTerm(int cr)
{
    return floorDivide(kRedV * cr, kDenominator);
}

constexpr int greenNumerator(int cb, int cr)
{
    return kGreenU * cb + kGreenV * cr;
}

constexpr int greenTerm(int cb, int cr)
{
    return floorDivide(greenNumerator(cb, cr), kDenominator);
}

constexpr int blueTerm(int cb)
{
    return floorDivide(kBlueU * cb, kDenominator);
}

// The green term is a whole number other than 0: the doubles decide.
constexpr bool greenOnInteger(int cb, int cr)
{
    return greenNumerator(cb, cr) % kDenominator == 0 && greenNumerator(cb, cr) != 0;
}

// ---- The same terms in 16-bit lanes, for the wide sets (cb, cr within
// -128..127; ">> 16" the high half of a signed 16 x 16-bit product):
//   red   = cr + ((cr * kRedFraction) >> 16)          (0.402 = 1.402 - 1)
//   blue  = 2 cb + ((cb * kBlueFraction) >> 16)       (-0.228 = 1.772 - 2)
//   green = q + (r >= 500) - (r < 0), with the estimate
//           q = (cb * kGreenEstimateU + cr * kGreenEstimateV) >> 7, within
//           one of the term, and r = greenNumerator - 500 q, which lies
//           within -500..999 and so is exact in 16-bit arithmetic that wraps;
//           the term is whole where r - 500 x (the correction) is 0.
constexpr int kRedFraction = 26346;
constexpr int kBlueFraction = -14942;
constexpr int kGreenEstimateU = -44;
constexpr int kGreenEstimateV = -91;
constexpr int kGreenEstimateShift = 7;

constexpr int greenEstimate(int cb, int cr)
{
    return (cb * kGreenEstimateU + cr * kGreenEstimateV) >> kGreenEstimateShift;
}

constexpr bool lanesMatchOneSample()
{
    for (int c = -128; c < 128; ++c)
        if (c + ((c * kRedFraction) >> 16) != redTerm(c) || 2 * c + ((c * kBlueFraction) >> 16) != blueTerm(c))
            return false;
    return true;
}

constexpr bool greenEstimateWithinOne()
{
    for (int cb = -128; cb < 128; ++cb)
        for (int cr = -128; cr < 128; ++cr) {
            const int off = greenEstimate(cb, cr) - greenTerm(cb, cr);
            if (off < -1 || off > 1)
                return false;
        }
    return true;
}

static_assert(lanesMatchOneSample(), "the 16-bit red and blue terms are exact for every sample");
static_assert(greenEstimateWithinOne(), "the 16-bit green estimate is within one of the term");

// ---- The same terms in 32-bit lanes, from the bytes U and V themselves:
// each term is floor(T / 2^14) of T = U x (U's factor) + V x (V's factor) +
// bias, the sum that a multiply-add of 16-bit pairs makes. Red and blue are
// exact for every byte; green is exact wherever it is not a whole number,
// and where it is, T lies within kGreenLaneWholeReach of a multiple of 2^14
// (so a set that finds T there leaves the pixel to yuvPixelWrite; a few
// pairs that are not whole land there too and lose nothing by it).
constexpr int kLaneShift = 14;
constexpr int kRedLaneV = 22970;
constexpr int kRedLaneBias = -2940146;
constexpr int kGreenLaneU = -5636;
constexpr int kGreenLaneV = -11698;
constexpr int kGreenLaneBias = 2218752;
constexpr int kGreenLaneWholeReach = 32;
constexpr int kBlueLaneU = 29032;
constexpr int kBlueLaneBias = -3716076;

constexpr bool lanesMatchEveryPair()
{
    constexpr int one = 1 << kLaneShift;
    for (int u = 0; u < 256; ++u) {
        if ((u * kRedLaneV + kRedLaneBias) >> kLaneShift != redTerm(u - 128) ||
            (u * kBlueLaneU + kBlueLaneBias) >> kLaneShift != blueTerm(u - 128))
            return false;
        for (int v = 0; v < 256; ++v) {
            const int t = u * kGreenLaneU + v * kGreenLaneV + kGreenLaneBias;
            const int offWhole = (t + kGreenLaneWholeReach) & (one - 1);
            if (greenOnInteger(u - 128, v - 128) ? offWhole > 2 * kGreenLaneWholeReach
                                                  : t >> kLaneShift != greenTerm(u - 128, v - 128))
                return false;
        }
    }
    return true;
}

static_assert(lanesMatchEveryPair(), "the 32-bit lane terms are exact, and find every whole green");

// ---- One pixel

// The chroma terms of a 4:2:2 group or a 4:2:0 block, shared by its pixels.
struct ChromaTerms {
    int red;
    int green;
    int blue;
    bool greenOnInteger;
    unsigned char u, v;
};

inline ChromaTerms chromaTerms(unsigned char u, unsigned char v)
{
    const int cb = u - 128;
    const int cr = v - 128;
    return {redTerm(cr), greenTerm(cb, cr), blueTerm(cb), greenOnInteger(cb, cr), u, v};
}

inline unsigned char sampleOf(int value)
{
    return static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Green as the doubles have it: (Y + (U - 128) x -0.344) + (V - 128) x
// -0.714, each operation rounded (the library is built without contraction),
// 255.0 or more held at 255, 0.0 or less at 0, the rest truncated.
inline unsigned char greenByDoubles(unsigned char luma, unsigned char u, unsigned char v)
{
    const double green =
        (static_cast<double>(luma) + (static_cast<double>(u) - 128.0) * -0.344) + (static_cast<double>(v) - 128.0) * -0.714;
    if (green >= 255.0)
        return 255;
    if (green <= 0.0)
        return 0;
    return static_cast<unsigned char>(green);
}

inline void yuvPixelWrite(unsigned char luma, const ChromaTerms& c, unsigned char* out)
{
    out[0] = sampleOf(luma + c.red);
    out[1] = c.greenOnInteger ? greenByDoubles(luma, c.u, c.v) : sampleOf(luma + c.green);
    out[2] = sampleOf(luma + c.blue);
}

inline void rgb565PixelWrite(unsigned char b0, unsigned char b1, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(b0 & 0xF8);
    out[1] = static_cast<unsigned char>(((b0 << 5) & 0xFF) | ((b1 & 0xE0) >> 3));
    out[2] = static_cast<unsigned char>((b1 << 3) & 0xFF);
}

}  // namespace convert_pixel
