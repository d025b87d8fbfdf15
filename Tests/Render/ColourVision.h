// Colour vision deficiencies simulated on captured pixels (Machado, Oliveira and Fernandes 2009,
// full severity, in linear RGB), and the CIE 1976 colour difference between two colours: how far
// apart a highlighted and a plain tile look to an eye with full colour vision, a deuteranope's
// and a protanope's.
#pragma once

#include <array>
#include <cmath>

namespace ColourVision {

using Rgb = std::array<double, 3>;  // sRGB, 0 to 255

enum class Vision { Full, Deuteranopia, Protanopia };

inline double ToLinear(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
inline double ToSrgb(double l) {
    l = l < 0 ? 0 : (l > 1 ? 1 : l);
    return 255.0 * (l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

// The colour as an eye with `vision` sees it, in sRGB.
inline Rgb Simulate(const Rgb& c, Vision vision) {
    static constexpr double kDeuteranopia[3][3] = {
        {0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}};
    static constexpr double kProtanopia[3][3] = {
        {0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}};
    if (vision == Vision::Full) {
        return c;
    }
    const auto& m = vision == Vision::Deuteranopia ? kDeuteranopia : kProtanopia;
    const double l[3] = {ToLinear(c[0]), ToLinear(c[1]), ToLinear(c[2])};
    Rgb out;
    for (int i = 0; i < 3; ++i) {
        out[static_cast<size_t>(i)] = ToSrgb(m[i][0] * l[0] + m[i][1] * l[1] + m[i][2] * l[2]);
    }
    return out;
}

// CIE L*a*b* (D65) of an sRGB colour.
inline std::array<double, 3> Lab(const Rgb& c) {
    const double r = ToLinear(c[0]), g = ToLinear(c[1]), b = ToLinear(c[2]);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// The CIE 1976 difference of two colours as an eye with `vision` sees them.
inline double DeltaE(const Rgb& a, const Rgb& b, Vision vision) {
    const auto p = Lab(Simulate(a, vision)), q = Lab(Simulate(b, vision));
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

// Relative luminance (0 to 1) as an eye with `vision` sees the colour.
inline double Luminance(const Rgb& c, Vision vision) {
    const Rgb s = Simulate(c, vision);
    return 0.2126 * ToLinear(s[0]) + 0.7152 * ToLinear(s[1]) + 0.0722 * ToLinear(s[2]);
}

}  // namespace ColourVision
