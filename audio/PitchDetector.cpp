#include "audio/PitchDetector.h"
#include "audio/Tunings.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double windowSeconds = 0.1;
constexpr double highestHz = 1400.0;
constexpr double lowestHz = 27.0;
constexpr double silenceMeanSquare = 1.0e-7; // -70 dB full scale
constexpr double threshold = 0.12;
constexpr double fallbackLimit = 0.3;
constexpr double minimumConfidence = 0.8;
constexpr double flatDenominator = 1.0e-12;
constexpr double stringStickiness = 0.3;
constexpr double newCentsWeight = 0.4;
constexpr int refineSpanDivisor = 128;

constexpr double highestDetectionRate = 48000.0;
constexpr int tapsPerFactor = 16;
// Cut-off of the anti-alias filter as a fraction of the decimated rate: above
// every tuner fundamental and its first overtones, below the new Nyquist.
constexpr double cutOff = 0.4;

// In-place radix-2 FFT over interleaved complex doubles (size a power of two);
// inverse without the 1/size scale.
void fft (std::vector<double>& re, std::vector<double>& im, bool inverse)
{
    const size_t size = re.size();
    for (size_t i = 1, j = 0; i < size; ++i)
    {
        size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }
    for (size_t length = 2; length <= size; length <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * juce::MathConstants<double>::pi / (double)length;
        const double stepRe = std::cos (angle), stepIm = std::sin (angle);
        for (size_t i = 0; i < size; i += length)
        {
            double wRe = 1.0, wIm = 0.0;
            for (size_t k = 0; k < length / 2; ++k)
            {
                const size_t a = i + k, b = i + k + length / 2;
                const double tRe = re[b] * wRe - im[b] * wIm;
                const double tIm = re[b] * wIm + im[b] * wRe;
                re[b] = re[a] - tRe;
                im[b] = im[a] - tIm;
                re[a] += tRe;
                im[a] += tIm;
                const double next = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = next;
            }
        }
    }
}

// d(tau) = sum over k < w of (x[k] - x[k + tau])^2 for tau = 1 .. maxLag + 1,
// as e0 + e(tau) - 2 r(tau): the energy of the first w samples, the energy of
// the w samples from tau (prefix sums) and their cross-correlation (FFT, no
// wrap-around since k + tau < n <= the transform size).
void differenceFunction (const float* x, int n, int w, int maxLag, std::vector<double>& d)
{
    size_t size = 1;
    while (size < (size_t)n)
        size <<= 1;

    // Both real sequences in one complex transform: the window in the real
    // part, its first w samples in the imaginary part.
    std::vector<double> zr (size, 0.0), zi (size, 0.0);
    for (int k = 0; k < n; ++k)
        zr[(size_t)k] = x[k];
    for (int k = 0; k < w; ++k)
        zi[(size_t)k] = x[k];
    fft (zr, zi, false);

    std::vector<double> pr (size), pi (size);
    for (size_t k = 0; k < size; ++k)
    {
        const size_t m = (size - k) & (size - 1);
        // X = (Z[k] + conj Z[m]) / 2, A = (Z[k] - conj Z[m]) / 2i
        const double xRe = 0.5 * (zr[k] + zr[m]), xIm = 0.5 * (zi[k] - zi[m]);
        const double aRe = 0.5 * (zi[k] + zi[m]), aIm = -0.5 * (zr[k] - zr[m]);
        // conj(A) * X
        pr[k] = aRe * xRe + aIm * xIm;
        pi[k] = aRe * xIm - aIm * xRe;
    }
    fft (pr, pi, true);
    auto& xr = pr;

    std::vector<double> prefix ((size_t)n + 1, 0.0);
    for (int k = 0; k < n; ++k)
        prefix[(size_t)k + 1] = prefix[(size_t)k] + (double)x[k] * (double)x[k];

    const double e0 = prefix[(size_t)w];
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        const double et = prefix[(size_t)(tau + w)] - prefix[(size_t)tau];
        const double r = xr[(size_t)tau] / (double)size;
        d[(size_t)tau] = juce::jmax (0.0, e0 + et - 2.0 * r);
    }
}

int roundHalfAway (double x) noexcept
{
    return (int)std::round (x);
}
} // namespace

double refineLag (const double* dn, int lag, int maxLag)
{
    if (dn == nullptr || lag < 2 || lag > maxLag)
        return lag;

    // At short lags the refinement is the three-point parabola. At long lags
    // (the bass strings) the valley is hundreds of lags wide and its bottom
    // carries small noise ripples on which the walk can stop a few lags off
    // the true minimum, so the parabola is fitted by least squares over a span
    // that grows with the lag (still a small part of the valley).
    const int span = juce::jmin (juce::jmax (1, lag / refineSpanDivisor), lag - 1, maxLag + 1 - lag);
    if (span > 1)
    {
        double sumY = 0.0, sumUY = 0.0, sumUUY = 0.0, sumUU = 0.0, sumU4 = 0.0;
        for (int u = -span; u <= span; ++u)
        {
            const double y = dn[lag + u];
            sumY += y;
            sumUY += u * y;
            sumUUY += (double)u * u * y;
            sumUU += (double)u * u;
            sumU4 += (double)u * u * u * u;
        }
        const double count = 2.0 * span + 1.0;
        const double slope = sumUY / sumUU;
        const double curvature = (sumUUY - sumUU / count * sumY) / (sumU4 - sumUU * sumUU / count);
        if (curvature > 0.0 && 2.0 * curvature > flatDenominator)
        {
            const double offset = -slope / (2.0 * curvature);
            if (std::abs (offset) <= span)
                return lag + offset;
        }
        // The wide fit is no valley here (its vertex lies outside its span, or
        // it curves the wrong way): the three points still place the bottom
        // within the lag, where leaving the lag whole would be up to half a lag
        // off (two cents at 110 Hz).
    }

    const double a = dn[lag - 1], b = dn[lag], c = dn[lag + 1];
    const double den = a - 2.0 * b + c;
    return std::abs (den) > flatDenominator ? lag + 0.5 * (a - c) / den : (double)lag;
}

std::optional<PitchEstimate> detectPitch (const float* x, int n, double sr)
{
    if (x == nullptr || n <= 0 || !(sr > 0.0))
        return std::nullopt;

    const int minLag = juce::jmax (2, (int)std::floor (sr / highestHz));
    const int maxLag = juce::jmin ((int)std::ceil (sr / lowestHz), n / 2);
    const int w = n - maxLag - 1;
    if (w < maxLag / 2 || maxLag <= minLag + 2)
        return std::nullopt;

    double energy = 0.0;
    for (int k = 0; k < n; ++k)
        energy += (double)x[k] * (double)x[k];
    if (energy / n < silenceMeanSquare)
        return std::nullopt;

    std::vector<double> d ((size_t)maxLag + 2, 0.0), dn ((size_t)maxLag + 2, 1.0);
    differenceFunction (x, n, w, maxLag, d);

    double running = 0.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        running += d[(size_t)tau];
        dn[(size_t)tau] = running > 0.0 ? tau * d[(size_t)tau] / running : 1.0;
    }

    int lag = -1;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (dn[(size_t)tau] < threshold)
        {
            lag = tau;
            while (lag < maxLag && dn[(size_t)lag] > dn[(size_t)lag + 1])
                ++lag;
            break;
        }
    }

    if (lag < 0)
    {
        double best = 1.0;
        for (int tau = minLag; tau <= maxLag; ++tau)
        {
            if (dn[(size_t)tau] < best)
            {
                best = dn[(size_t)tau];
                lag = tau;
            }
        }
        if (lag < 0 || best > fallbackLimit)
            return std::nullopt;
    }

    const double b = dn[(size_t)lag];
    const double refined = refineLag (dn.data(), lag, maxLag);
    const double frequency = sr / refined;
    const double confidence = juce::jlimit (0.0, 1.0, 1.0 - b);
    if (!(frequency > 0.0) || confidence <= minimumConfidence)
        return std::nullopt;
    return PitchEstimate{frequency, confidence};
}

int TunerTracker::windowLength (double sr) noexcept
{
    return sr > 0.0 ? (int)(windowSeconds * sr) : 0;
}

int TunerTracker::decimationFor (double sr) noexcept
{
    return sr > highestDetectionRate ? (int)std::ceil (sr / highestDetectionRate) : 1;
}

void TunerTracker::append (const float* input, int count, double sr)
{
    if (sr != inputRate)
    {
        inputRate = sr;
        decimation = decimationFor (sr);
        samples.clear();
        pending.clear();
        lowPass.clear();
        if (decimation > 1)
        {
            // Windowed sinc, Blackman window, unity gain at DC.
            const int taps = tapsPerFactor * decimation + 1;
            const double fc = cutOff / decimation;
            double sum = 0.0;
            for (int i = 0; i < taps; ++i)
            {
                const double m = i - (taps - 1) / 2.0;
                const double sinc = m == 0.0 ? 2.0 * fc
                                             : std::sin (juce::MathConstants<double>::twoPi * fc * m) /
                                                   (juce::MathConstants<double>::pi * m);
                const double phase = juce::MathConstants<double>::twoPi * i / (taps - 1);
                const double window = 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
                lowPass.push_back ((float)(sinc * window));
                sum += sinc * window;
            }
            for (auto& h : lowPass)
                h = (float)(h / sum);
        }
    }

    if (count > 0 && input != nullptr)
    {
        if (decimation > 1)
            decimateInto (input, count);
        else
            samples.insert (samples.end(), input, input + count);
    }

    const auto limit = (size_t)windowLength (detectionRate (sr));
    if (samples.size() > limit)
        samples.erase (samples.begin(), samples.begin() + (std::ptrdiff_t) (samples.size() - limit));
}

void TunerTracker::decimateInto (const float* input, int count)
{
    pending.insert (pending.end(), input, input + count);
    const size_t taps = lowPass.size();
    size_t start = 0;
    while (start + taps <= pending.size())
    {
        double y = 0.0;
        for (size_t j = 0; j < taps; ++j)
            y += (double)lowPass[j] * (double)pending[start + j];
        samples.push_back ((float)y);
        start += (size_t)decimation;
    }
    pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t)start);
}

void TunerTracker::drain (juce::AbstractFifo& fifo, const std::vector<float>& buffer, double sr)
{
    const int ready = fifo.getNumReady();
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (ready, start1, size1, start2, size2);
    if (size1 > 0 && (size_t)(start1 + size1) <= buffer.size())
        append (buffer.data() + start1, size1, sr);
    if (size2 > 0 && (size_t)(start2 + size2) <= buffer.size())
        append (buffer.data() + start2, size2, sr);
    fifo.finishedRead (size1 + size2);
    append (nullptr, 0, sr);
}

void TunerTracker::analyse (double inputSr, double nowMs)
{
    const double sr = detectionRate (inputSr);
    const int n = windowLength (sr);
    if (n > 0 && (int)samples.size() >= n)
    {
        if (auto estimate = detectPitch (samples.data() + samples.size() - (size_t)n, n, sr))
            store (estimate->frequency, nowMs);
    }
    if (nowMs > holdUntilMs && hasPitch)
        hasPitch = false;
}

void TunerTracker::clearReading() noexcept
{
    lastString = -1;
    hasPitch = false;
}

void TunerTracker::store (double f, double nowMs)
{
    const double m = 12.0 * std::log2 (f / a4) + 69.0;
    const auto& notes = tunings()[(size_t)clampTuningIndex (tuningIndex)].notes;

    int newNote = 0, string = -1;
    if (notes.empty())
    {
        newNote = roundHalfAway (m);
    }
    else
    {
        int nearest = 0;
        double nearestDistance = std::abs (m - notes[0]);
        for (int i = 1; i < (int)notes.size(); ++i)
        {
            const double distance = std::abs (m - notes[(size_t)i]);
            if (distance < nearestDistance)
            {
                nearest = i;
                nearestDistance = distance;
            }
        }
        string = nearest;
        if (lastString >= 0 && lastString < (int)notes.size() && lastString != nearest &&
            std::abs (m - notes[(size_t)lastString]) <= nearestDistance + stringStickiness)
            string = lastString;
        newNote = notes[(size_t)string];
    }

    double newCents = (m - newNote) * 100.0;
    if (hasPitch && newNote == note)
        newCents = newCentsWeight * newCents + (1.0 - newCentsWeight) * cents;

    hasPitch = true;
    note = newNote;
    cents = newCents;
    frequency = f;
    stringIndex = string;
    lastString = string;
    holdUntilMs = nowMs + holdMs;
}
} // namespace kv
