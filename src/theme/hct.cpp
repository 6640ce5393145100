/*
 * Converts between sRGB and hue, chroma and tone in both directions. The forward path linearises
 * the channels, runs them through the CAM16 model for hue and chroma, and takes tone from
 * luminance alone. The reverse path answers near-greys and extreme tones with a grey, then tries a
 * Newton search on lightness, and when the requested chroma does not fit, bisects along the
 * outline that a constant-luminance plane cuts from the sRGB cube. Both directions use one set of
 * viewing conditions, built on first use, and keep linear light in 0 to 100, not 0 to 1.
 */
#include "theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// CIE L* constants: epsilon = (6/29)^3, kappa = (29/3)^3.
constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;

constexpr Mat3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

constexpr Mat3 kXyzToCam16Rgb{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

// Linear sRGB to CAM16 cone responses already scaled by the viewing conditions' discounting (rgbD * FL /
// 100), and its inverse: the solver works in that space directly.
constexpr Mat3 kScaledDiscountFromLinrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
constexpr Mat3 kLinrgbFromScaledDiscount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};
constexpr Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};

Vec3 multiply(const Vec3& v, const Mat3& m)
{
    return {v[0] * m[0][0] + v[1] * m[0][1] + v[2] * m[0][2],
            v[0] * m[1][0] + v[1] * m[1][1] + v[2] * m[1][2],
            v[0] * m[2][0] + v[1] * m[2][1] + v[2] * m[2][2]};
}

double signum(double x)
{
    return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0);
}

// fmod keeps the sign of its input, so a negative remainder needs one more turn: -30 becomes 330,
// and 725 becomes 5.
double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// Rounds halves up, as the reference implementations of the colour system do.
int roundHalfUp(double x)
{
    return static_cast<int>(std::floor(x + 0.5));
}

// 8-bit sRGB channel to linear light in [0, 100].
double linearized(int channel)
{
    const double normalized = channel / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Linear light in [0, 100] to an 8-bit sRGB channel, clamped.
int delinearized(double linear)
{
    const double normalized = linear / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // The solver lets a channel reach 100.01, and qRgb keeps only the low eight bits of each
    // channel, so without the clamp a 256 would wrap round to 0.
    return std::clamp(roundHalfUp(encoded * 255.0), 0, 255);
}

QRgb argbFromLinrgb(const Vec3& linrgb)
{
    return qRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

double labF(double t)
{
    return t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16.0) / 116.0;
}

// Tests the cube, not ft itself, so the split falls at the same point as in labF. For L* 0, ft is
// 16 / 116 and the linear branch returns 0.
double labInvF(double ft)
{
    const double ft3 = ft * ft * ft;
    return ft3 > kLabEpsilon ? ft3 : (116.0 * ft - 16.0) / kLabKappa;
}

// Equal channels of linear value Y have luminance Y, because the luminance weights sum to 1. Tone
// 50 gives Y 18.42, which encodes to 119 on all three channels; tones outside 0 to 100 end at
// black or white through the clamp.
QRgb argbFromLstar(double lstar)
{
    const int channel = delinearized(Lstar::toY(lstar));
    return qRgb(channel, channel, channel);
}

double lerp(double start, double stop, double amount)
{
    return (1.0 - amount) * start + amount * stop;
}

// CAM16 viewing conditions of the colour system: D65 white, adapting luminance of a 200-lux room
// (200 / pi * Y(L* 50) / 100), background L* 50, average surround, illuminant not discounted.
struct ViewingConditions
{
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    static const ViewingConditions& standard()
    {
        static const ViewingConditions conditions = make(200.0 / kPi * Lstar::toY(50.0) / 100.0, 50.0, 2.0);
        return conditions;
    }

private:
    static ViewingConditions make(double adaptingLuminance, double backgroundLstar, double surround)
    {
        const Vec3 white = multiply(kWhitePointD65, kXyzToCam16Rgb);
        const double f = 0.8 + surround / 10.0;
        const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
        const double d =
            std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
        const Vec3 rgbD{d * (100.0 / white[0]) + 1.0 - d, d * (100.0 / white[1]) + 1.0 - d,
                        d * (100.0 / white[2]) + 1.0 - d};
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        const double n = Lstar::toY(backgroundLstar) / kWhitePointD65[1];
        const double z = 1.48 + std::sqrt(n);
        const double nbb = 0.725 / std::pow(n, 0.2);
        Vec3 rgbA;
        for (int i = 0; i < 3; ++i) {
            const double factor = std::pow(fl * rgbD[i] * white[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * factor / (factor + 27.13);
        }
        // White's achromatic response uses the same weights as p2 in cam16HueChroma, so that white
        // comes out at a J of about 100; change both together.
        const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
        // The fields are filled by position: nbb goes into both nbb and ncb, and f goes into nc.
        // Reordering the fields would still compile but mix up the values.
        return {n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
    }
};

// Hue and chroma of an sRGB colour in CAM16.
void cam16HueChroma(QRgb argb, double& hue, double& chroma)
{
    const auto& vc = ViewingConditions::standard();
    const Vec3 linear{linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))};
    const Vec3 cone = multiply(multiply(linear, kSrgbToXyz), kXyzToCam16Rgb);
    Vec3 adapted;
    for (int i = 0; i < 3; ++i) {
        const double discounted = vc.rgbD[i] * cone[i];
        // pow needs a non-negative base for a fractional exponent, so the curve is applied to the
        // magnitude and the sign is put back afterwards.
        const double factor = std::pow(vc.fl * std::abs(discounted) / 100.0, 0.42);
        adapted[i] = signum(discounted) * 400.0 * factor / (factor + 27.13);
    }
    const auto [rA, gA, bA] = adapted;
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double degrees = std::atan2(b, a) * 180.0 / kPi;
    hue = degrees < 0 ? degrees + 360.0 : (degrees >= 360.0 ? degrees - 360.0 : degrees);

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where a, b and u are all 0, so t and the
    // chroma become 0 rather than NaN.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    chroma = alpha * std::sqrt(j / 100.0);
}

// ---- Solver: from (hue, chroma, Y) to linear sRGB ----

double sanitizeRadians(double angle)
{
    // Adding four full turns keeps fmod's input positive for the hue differences passed in, so the
    // result lies in [0, 2 pi).
    return std::fmod(angle + kPi * 8.0, kPi * 2.0);
}

double trueDelinearized(double linear)
{
    const double normalized = linear / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

double chromaticAdaptation(double component)
{
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Solves the forward curve for its input. That curve stays below 400; a larger magnitude would
// make the quotient negative, and max turns it into 0 so that pow gets no negative base.
double inverseChromaticAdaptation(double adapted)
{
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue angle in radians of a linear sRGB colour.
double hueOf(const Vec3& linrgb)
{
    const Vec3 scaled = multiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    // The angle is in [-pi, pi] while target hues run from 0 to 2 pi; areInCyclicOrder works
    // modulo a full turn, so the two can be mixed.
    return std::atan2(b, a);
}

// True when, going up from a, b is met before c, across the wrap too: for a = 6.0, b = 0.1 and c =
// 1.0 the distances are 0.38 and 1.28. When c equals a, the distance to c is 0 and the answer is
// false.
bool areInCyclicOrder(double a, double b, double c)
{
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target)
{
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis)
{
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return lerpPoint(source, t, target);
}

bool isBounded(double x)
{
    return 0.0 <= x && x <= 100.0;
}

// The n-th of the twelve edges of the linear sRGB cube, intersected with the plane of luminance y; nullopt
// when the plane misses that edge.
std::optional<Vec3> nthVertex(double y, int n)
{
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    // The two fixed channels run through their four corner combinations as n goes up, and the
    // third is solved from the luminance equation. With y = 50, edge 0 would need red 235 and is
    // rejected; edge 4 gives green 69.9 and the vertex (0, 69.9, 0).
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    Vec3 vertex;
    double free = 0;
    if (n < 4) {
        free = (y - coordA * kG - coordB * kB) / kR;
        vertex = {free, coordA, coordB};
    } else if (n < 8) {
        free = (y - coordB * kR - coordA * kB) / kG;
        vertex = {coordB, free, coordA};
    } else {
        free = (y - coordA * kR - coordB * kG) / kB;
        vertex = {coordA, coordB, free};
    }
    if (!isBounded(free))
        return std::nullopt;
    return vertex;
}

// Two vertices of the constant-luminance polygon whose hues bracket the target hue.
std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue)
{
    // These are set only once a vertex is found, so y must lie strictly between 0 and 100, where
    // the plane cuts the cube; solve() ensures it by handling the extreme tones first.
    Vec3 left;
    Vec3 right;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const auto mid = nthVertex(y, n);
        if (!mid)
            continue;
        const double midHue = hueOf(*mid);
        if (!initialized) {
            left = right = *mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // After the first vertex both ends are the same point, an arc that contains nothing, so
        // uncut lets the second vertex split the circle. From then on only vertices inside the
        // current arc can narrow it.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = *mid;
                rightHue = midHue;
            } else {
                left = *mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// Linear values at which the 8-bit sRGB encoding steps from one code to the next ((i + 0.5) / 255 encoded).
const std::array<double, 255>& criticalPlanes()
{
    // Entry i separates code i from code i + 1, which makes 255 boundaries for 256 codes; entry
    // 127 is encoded 0.5, about 21.4 in linear light.
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> result;
        for (int i = 0; i < 255; ++i) {
            const double normalized = (i + 0.5) / 255.0;
            result[i] = normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                                  : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
        return result;
    }();
    return planes;
}

// The most colourful colour of the target hue on the luminance plane y: bisects the bracketing segment,
// stepping along the 8-bit code boundaries so the result lands on what sRGB can show.
Vec3 bisectToLimit(double y, double targetHue)
{
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane = 0;
        int rPlane = 0;
        // Rounding outward makes the two boundary indices enclose the segment. They can be -1 or
        // 255, outside the table, but the midpoint of indices more than 1 apart lies strictly
        // between them and so stays within 0 to 254. Eight halvings take the widest span, 256,
        // down to 1.
        if (left[axis] < right[axis]) {
            lPlane = static_cast<int>(std::floor(trueDelinearized(left[axis]) - 0.5));
            rPlane = static_cast<int>(std::ceil(trueDelinearized(right[axis]) - 0.5));
        } else {
            lPlane = static_cast<int>(std::ceil(trueDelinearized(left[axis]) - 0.5));
            rPlane = static_cast<int>(std::floor(trueDelinearized(right[axis]) - 0.5));
        }
        for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, criticalPlanes()[mPlane], right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

// Newton iteration on CAM16 lightness J for the exact colour; nullopt when it falls outside sRGB.
std::optional<QRgb> findResultByJ(double hueRadians, double chroma, double y)
{
    const auto& vc = ViewingConditions::standard();
    double j = std::sqrt(y) * 11.0;
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        // Runs the chroma formula of cam16HueChroma backwards: sqrt(J / 100) and the background
        // factor are divided out, then the 0.9 power is undone.
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled{inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                          inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = multiply(scaled, kLinrgbFromScaledDiscount);
        // A negative channel lies outside sRGB; giving up here hands the request to bisectToLimit.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return std::nullopt;
        const double fnj =
            kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return std::nullopt;
        // The fifth round's result is taken even if its luminance is still off by 0.002 or more.
        // The 100.01 limit leaves room for numerical noise, which delinearized() clamps.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return std::nullopt;
            return argbFromLinrgb(linrgb);
        }
        // fn(j) grows roughly with j squared: 2 * fn(j) / j stands in for its derivative.
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return std::nullopt;
}

} // namespace

double Lstar::toY(double lstar)
{
    return 100.0 * labInvF((lstar + 16.0) / 116.0);
}

double Lstar::fromY(double y)
{
    return labF(y / 100.0) * 116.0 - 16.0;
}

Hct Hct::fromArgb(QRgb argb)
{
    Hct hct;
    cam16HueChroma(argb, hct.hue, hct.chroma);
    const double y = kYFromLinrgb[0] * linearized(qRed(argb)) + kYFromLinrgb[1] * linearized(qGreen(argb)) +
                     kYFromLinrgb[2] * linearized(qBlue(argb));
    hct.tone = Lstar::fromY(y);
    return hct;
}

QRgb Hct::solve(double hue, double chroma, double tone)
{
    // Black and white are single colours, so at those tones hue and chroma cannot be honoured, and
    // a chroma near zero is a grey whatever the hue. Returning here also keeps y away from 0 and
    // 100 for the solver below.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return argbFromLstar(tone);
    const double hueRadians = sanitizeDegrees(hue) / 180.0 * kPi;
    const double y = Lstar::toY(tone);
    // The exact colour is tried first because bisectToLimit takes no chroma: it returns the
    // strongest one that the hue and tone allow.
    if (const auto exact = findResultByJ(hueRadians, chroma, y))
        return *exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}
