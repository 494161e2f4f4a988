#include "amp/AmpCore.h"

#include "platform/TargetClones.h"

#include <algorithm>
#include <cmath>

namespace ks
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// Filters between the device rate's Nyquist and the core's stay below these.
constexpr double biquadLimit = 0.45;
constexpr double onePoleLimit = 0.49;
constexpr double butterworthQ = 0.707;
constexpr double resonanceQ = 1.0;
constexpr double dcBlockerHz = 12.0;
constexpr double sagAttackSeconds = 0.004;
constexpr double sagReleaseSeconds = 0.15;
constexpr int levelProbePoints = 64;
constexpr double levelProbeAmplitude = 0.1;
// RMS of the probe sine, 0.1 / sqrt(2).
constexpr double levelProbeRms = 0.07071068;

double dbToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}

double lerp (float a, float b, float t) noexcept
{
    return (double)a + ((double)b - (double)a) * (double)t;
}
} // namespace

double clip (double u) noexcept
{
    return u / std::sqrt (u * u + 1.0);
}

void ClipStage::rest() noexcept
{
    previousInput = bias;
    previousAntiDerivative = std::sqrt (bias * bias + 1.0f);
}

void AmpCore::load (const ModelRow& newRow, float gain, float tone) noexcept
{
    row = &newRow;
    const auto& w = newRow;
    const double r = rate;

    inputHighPass.setHighPass (r, w[word::inputHighPassHz], butterworthQ);
    if (w[word::prePeakDb] > 0.0f)
        prePeak.setPeak (r, std::min ((double)w[word::prePeakHz], biquadLimit * r), w[word::prePeakQ],
                         w[word::prePeakDb]);
    else
        prePeak.setIdentity();
    if (w[word::presenceDb] > 0.0f)
        presence.setHighShelf (r, std::min ((double)w[word::presenceHz], biquadLimit * r),
                               w[word::presenceDb]);
    else
        presence.setIdentity();
    if (w[word::resonanceDb] > 0.0f)
        resonance.setPeak (r, std::min ((double)w[word::resonanceHz], biquadLimit * r), resonanceQ,
                           w[word::resonanceDb]);
    else
        resonance.setIdentity();

    stageCount = std::clamp ((int)w[word::stageCount], 0, maxStages);
    for (int i = 0; i < maxStages; ++i)
    {
        auto& s = clipStages[(size_t)i];
        const int base = word::firstStage + word::stageStride * i;
        s.bias = w[(size_t)base + 2];
        s.restOutput = ClipStage::restFor (s.bias);
        s.rest();
        if (i < stageCount)
        {
            s.lowPassCoefficient =
                onePoleCoefficient (r, std::min ((double)w[(size_t)base + 3], onePoleLimit * r));
            s.highPassCoefficient =
                onePoleCoefficient (r, std::min ((double)w[(size_t)base + 4], onePoleLimit * r));
        }
    }

    power.bias = 0.0f;
    power.restOutput = 0.0f;
    power.rest();
    sagDepth = w[word::sagDepth];
    dcCoefficient = onePoleCoefficient (r, std::min (dcBlockerHz, onePoleLimit * r));
    sagAttack = (float)(1.0 - std::exp (-1.0 / (sagAttackSeconds * r)));
    sagRelease = (float)(1.0 - std::exp (-1.0 / (sagReleaseSeconds * r)));

    prePeakOn = !prePeak.isIdentity();
    presenceOn = !presence.isIdentity();
    resonanceOn = !resonance.isIdentity();
    computed = false;
    clear();
    update (gain, tone);
}

void AmpCore::clear() noexcept
{
    for (auto* f : {&inputHighPass, &prePeak, &emphasisCut, &emphasisRestore, &toneBass, &toneMid,
                    &toneTreble, &presence, &resonance})
        f->reset();
    for (auto& s : clipStages)
    {
        s.rest();
        s.lowPassState = s.highPassState = 0.0f;
    }
    power.rest();
    sagEnvelope = 0.0f;
    dcState = 0.0f;
}

void AmpCore::update (float gain, float tone) noexcept
{
    if (row == nullptr)
        return;
    if (!computed || gain != lastGain)
        updateGain (gain);
    if (!computed || tone != lastTone)
        updateTone (tone);
    computed = true;
}

void AmpCore::updateGain (float gain) noexcept
{
    const auto& w = *row;
    lastGain = gain;
    for (int i = 0; i < stageCount; ++i)
    {
        const int base = word::firstStage + word::stageStride * i;
        clipStages[(size_t)i].gainFactor =
            (float)dbToGain (lerp (w[(size_t)base], w[(size_t)base + 1], gain));
    }
    drive = (float)dbToGain (lerp (w[word::powerDb0], w[word::powerDb10], gain));

    if (w[word::emphasisDb] < 0.0f)
    {
        const double cut = (double)w[word::emphasisDb] * gain;
        emphasisCut.setLowShelf (rate, w[word::emphasisHz], cut);
        emphasisRestore.setLowShelf (rate, w[word::emphasisHz], -0.5 * cut);
    }
    else
    {
        emphasisCut.setIdentity();
        emphasisRestore.setIdentity();
    }
    emphasisOn = !emphasisCut.isIdentity() || !emphasisRestore.isIdentity();

    // Level estimate: a small sine through the stages and the power stage,
    // without their filters or memories.
    double sum = 0.0;
    for (int n = 0; n < levelProbePoints; ++n)
    {
        double t = levelProbeAmplitude * std::sin (twoPi * (n + 0.5) / levelProbePoints);
        for (int i = 0; i < stageCount; ++i)
        {
            const auto& s = clipStages[(size_t)i];
            t = clip ((double)s.bias + (double)s.gainFactor * t) - clip ((double)s.bias);
        }
        t = clip (t * (double)drive);
        sum += t * t;
    }
    const double rms = std::sqrt (sum / levelProbePoints + 1e-20);
    level = (float)(dbToGain (w[word::outputTrimDb]) * levelProbeRms / rms);
}

void AmpCore::updateTone (float tone) noexcept
{
    const auto& w = *row;
    lastTone = tone;
    toneBass.setLowShelf (rate, w[word::toneBassHz],
                          lerp (w[word::toneBassDb0], w[word::toneBassDb10], tone));
    toneMid.setPeak (rate, std::min ((double)w[word::toneMidHz], biquadLimit * rate), w[word::toneMidQ],
                     lerp (w[word::toneMidDb0], w[word::toneMidDb10], tone));
    toneTreble.setHighShelf (rate, std::min ((double)w[word::toneTrebleHz], biquadLimit * rate),
                             lerp (w[word::toneTrebleDb0], w[word::toneTrebleDb10], tone));
}

float AmpCore::process (float x) noexcept
{
    return step (x);
}

inline __attribute__ ((always_inline)) float AmpCore::step (float x) noexcept
{
    x = inputHighPass.process (x);
    if (prePeakOn)
        x = prePeak.process (x);
    if (emphasisOn)
        x = emphasisCut.process (x);

    for (int i = 0; i < stageCount; ++i)
    {
        // The stage's output less its rest output (so that a stage at rest
        // gives exactly 0) through the one-pole low-pass and high-pass,
        // arranged so that what depends only on the states of the sample
        // before is worked out beside the curve, leaving a multiply-add, a
        // difference and a product on the sample's path.
        auto& s = clipStages[(size_t)i];
        const float c = s.lowPassCoefficient;
        const float y = s.shape (s.bias + x * s.gainFactor) - s.restOutput;
        const float low = y * c + s.lowPassState * (1.0f - c);
        const float d = low - s.highPassState;
        s.lowPassState = low;
        s.highPassState += d * s.highPassCoefficient;
        x = d * (1.0f - s.highPassCoefficient);
    }

    if (emphasisOn)
        x = emphasisRestore.process (x);
    x = toneBass.process (x);
    x = toneMid.process (x);
    x = toneTreble.process (x);

    // The sag's divisor depends only on the envelope of earlier samples, so
    // dividing the drive by it keeps the division off this sample's path.
    const float u = x * (drive / (sagDepth * sagEnvelope + 1.0f));
    const float y = power.shape (u);
    const float magnitude = std::abs (y);
    sagEnvelope += (magnitude - sagEnvelope) * (magnitude > sagEnvelope ? sagAttack : sagRelease);

    x = presenceOn ? presence.process (y) : y;
    if (resonanceOn)
        x = resonance.process (x);

    dcState += (x - dcState) * dcCoefficient;
    return (x - dcState) * level;
}

KV_HOT_CLONES void AmpCore::process (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        samples[i] = step (samples[i]);
}

} // namespace ks
