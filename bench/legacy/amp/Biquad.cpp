// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

#include "bench/legacy/amp/Biquad.h"

#include <cmath>
#include <complex>

namespace legacy::ks
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// Shelf slope 1 gives alpha = sin(w0)/2 · sqrt(2).
constexpr double sqrtTwo = 1.4142135623730950488;
} // namespace

void Biquad::set (double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept
{
    b0 = (float)(nb0 / na0);
    b1 = (float)(nb1 / na0);
    b2 = (float)(nb2 / na0);
    a1 = (float)(na1 / na0);
    a2 = (float)(na2 / na0);
}

void Biquad::setIdentity() noexcept
{
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
}

void Biquad::setHighPass (double rate, double hz, double q) noexcept
{
    const double w0 = twoPi * hz / rate, c = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    set ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setLowPass (double rate, double hz, double q) noexcept
{
    const double w0 = twoPi * hz / rate, c = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    set ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setPeak (double rate, double hz, double q, double gainDb) noexcept
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * hz / rate, c = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    set (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

void Biquad::setLowShelf (double rate, double hz, double gainDb) noexcept
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * hz / rate, c = std::cos (w0), alpha = std::sin (w0) / 2.0 * sqrtTwo;
    const double k = 2.0 * std::sqrt (a) * alpha;
    set (a * ((a + 1.0) - (a - 1.0) * c + k), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
         a * ((a + 1.0) - (a - 1.0) * c - k), (a + 1.0) + (a - 1.0) * c + k,
         -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - k);
}

void Biquad::setHighShelf (double rate, double hz, double gainDb) noexcept
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * hz / rate, c = std::cos (w0), alpha = std::sin (w0) / 2.0 * sqrtTwo;
    const double k = 2.0 * std::sqrt (a) * alpha;
    set (a * ((a + 1.0) + (a - 1.0) * c + k), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
         a * ((a + 1.0) + (a - 1.0) * c - k), (a + 1.0) - (a - 1.0) * c + k,
         2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - k);
}

double Biquad::magnitudeAt (double rate, double hz) const noexcept
{
    const auto z1 = std::polar (1.0, -twoPi * hz / rate);
    const auto z2 = z1 * z1;
    const auto num = (double)b0 + (double)b1 * z1 + (double)b2 * z2;
    const auto den = 1.0 + (double)a1 * z1 + (double)a2 * z2;
    return std::abs (num / den);
}

float onePoleCoefficient (double rate, double hz) noexcept
{
    return (float)(1.0 - std::exp (-twoPi * hz / rate));
}
} // namespace legacy::ks
