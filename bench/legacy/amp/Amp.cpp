// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

#include "bench/legacy/amp/Amp.h"

#include <algorithm>
#include <cmath>

namespace legacy::ks
{
namespace
{
constexpr float chainACoefficients[3] = {0.05421752f, 0.38308734f, 0.74872094f};
constexpr float chainBCoefficients[3] = {0.19679797f, 0.57313639f, 0.91429371f};
constexpr double rampSeconds = 0.03;
constexpr double fadeSeconds = 0.008;
constexpr double biquadLimit = 0.45;
constexpr double linkwitzRileyQ = 0.70710678;
constexpr float roomSendScale = 0.24f;
constexpr float roomSendCurve = 1.3f;
constexpr float roomDecayBase = 0.3f;
constexpr float roomDecayRange = 0.22f;
// A room whose sent output stays below this is taken as silent.
constexpr float roomSilence = 1e-6f;

void setChain (Oversampler::Chain& chain, const float (&coefficients)[3])
{
    for (size_t i = 0; i < chain.size(); ++i)
        chain[i].a = coefficients[i];
}

float decibelsToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

Oversampler::Oversampler()
{
    setChain (upA, chainACoefficients);
    setChain (downA, chainACoefficients);
    setChain (upB, chainBCoefficients);
    setChain (downB, chainBCoefficients);
}

void Oversampler::reset() noexcept
{
    for (auto* chain : {&upA, &upB, &downA, &downB})
        for (auto& s : *chain)
            s.previousInput = s.previousOutput = 0.0f;
    heldB = 0.0f;
}

float Oversampler::run (Chain& chain, float x) noexcept
{
    for (auto& s : chain)
        x = s.process (x);
    return x;
}

void Amp::prepare (double rate, const Settings& settings)
{
    sampleRate = rate;
    core.setRate (2.0 * rate);
    room.prepare (rate);
    compressor.prepare (rate);
    const int rampLength = std::max (1, (int)(rampSeconds * rate));
    for (auto* r : {&gainRamp, &toneRamp, &effectRamp, &volumeRamp, &cabinetRamp})
        r->length = rampLength;
    fade.length = std::max (1, (int)(fadeSeconds * rate));
    prepared = true;
    resetTo (settings);
}

void Amp::resetTo (const Settings& settings) noexcept
{
    target = current = settings;
    applyNow();
    clearState();
}

void Amp::applyModel (const Settings& s) noexcept
{
    const auto& row = modelRow (s.instrument, s.model);
    core.load (row, gainRamp.current, toneRamp.current);

    const double coreRate = core.getRate();
    const float crossoverHz = row[word::crossoverHz];
    crossoverOn = s.instrument == 1 && crossoverHz > 0.0f;
    if (crossoverOn)
    {
        for (auto* f : {&lowPass1, &lowPass2})
            f->setLowPass (coreRate, std::min ((double)crossoverHz, biquadLimit * coreRate), linkwitzRileyQ);
        for (auto* f : {&highPass1, &highPass2})
            f->setHighPass (coreRate, crossoverHz, linkwitzRileyQ);
    }

    for (int k = 0; k < numCabinetFilters; ++k)
    {
        const size_t base = (size_t)(word::firstCabinet + 4 * k);
        const int type = (int)row[base];
        const double hz = row[base + 1], q = row[base + 2], db = row[base + 3];
        auto& f = cabinet[(size_t)k];
        if (type == 'h')
            f.setHighPass (sampleRate, hz, q);
        else if (type == 'l')
            f.setLowPass (sampleRate, std::min (hz, biquadLimit * sampleRate), q);
        else if (type == 'p')
            f.setPeak (sampleRate, std::min (hz, biquadLimit * sampleRate), q, db);
        else
            f.setIdentity();
    }
}

void Amp::applyNow() noexcept
{
    gainRamp.snap (current.gain);
    toneRamp.snap (current.tone);
    effectRamp.snap (current.effect);
    volumeRamp.snap (decibelsToGain (current.volume));
    cabinetRamp.snap (current.cabinet ? 1.0f : 0.0f);
    compressor.amount.snap (current.instrument == 1 ? std::clamp (current.effect, 0.0f, 1.0f) : 0.0f);
    applyModel (current);
    core.update (gainRamp.current, toneRamp.current);
}

void Amp::clearState() noexcept
{
    core.clear();
    oversampler.reset();
    for (auto* f : {&lowPass1, &lowPass2, &highPass1, &highPass2})
        f->reset();
    room.reset();
    for (auto& f : cabinet)
        f.reset();
    compressor.clear();
    fade.snap (1.0f);
    pending = false;
    roomIdle = true;
    roomPeak = 0.0f;
}

void Amp::process (float* left, float* right, int n, const Settings& settings) noexcept
{
    target = settings;
    if (!prepared)
    {
        // Without prepare() the room has no delay lines to run on.
        current = target;
        std::fill (left, left + n, 0.0f);
        if (right != nullptr)
            std::fill (right, right + n, 0.0f);
        return;
    }

    if (target.instrument == current.instrument && target.model == current.model)
    {
        if (!pending)
            current = target;
    }
    else
    {
        pending = true;
        if (fade.target != 0.0f)
            fade.setTarget (0.0f);
    }

    gainRamp.setTarget (current.gain);
    toneRamp.setTarget (current.tone);
    effectRamp.setTarget (current.effect);
    volumeRamp.setTarget (decibelsToGain (current.volume));
    cabinetRamp.setTarget (current.cabinet ? 1.0f : 0.0f);
    compressor.amount.setTarget (current.instrument == 1 ? std::clamp (current.effect, 0.0f, 1.0f) : 0.0f);

    for (int offset = 0; offset < n; offset += maxChunk)
        processChunk (left + offset, right != nullptr ? right + offset : nullptr,
                      std::min (maxChunk, n - offset));
}

float Amp::coreSample (float s) noexcept
{
    if (!crossoverOn)
        return core.process (s);
    const float low = lowPass2.process (lowPass1.process (s));
    const float high = highPass2.process (highPass1.process (s));
    return core.process (high) + low;
}

void Amp::processChunk (float* left, float* right, int n) noexcept
{
    core.update (gainRamp.skip (n), toneRamp.skip (n));
    const float e = effectRamp.skip (n);

    const bool guitar = current.instrument == 0;
    const float send = guitar ? std::pow (std::max (e, 0.0f), roomSendCurve) * roomSendScale : 0.0f;
    const bool roomRuns = guitar && (send > 0.0f || !roomIdle);
    room.setDecay (roomDecayBase + roomDecayRange * std::clamp (e, 0.0f, 1.0f));

    if (!guitar)
        compressor.process (left, n);

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = left[i];
        const float first = coreSample (Oversampler::run (oversampler.upA, x));
        const float second = coreSample (Oversampler::run (oversampler.upB, x));
        const float downA = Oversampler::run (oversampler.downA, first);
        const float y0 = 0.5f * (downA + oversampler.heldB);
        oversampler.heldB = Oversampler::run (oversampler.downB, second);

        const float mix = cabinetRamp.next();
        float dry = y0;
        for (auto& f : cabinet)
            dry = f.process (dry);
        const float y = y0 + (dry - y0) * mix;

        float outLeft = y, outRight = y;
        if (roomRuns)
        {
            float wetLeft, wetRight;
            room.process (y, wetLeft, wetRight);
            wetLeft *= send;
            wetRight *= send;
            outLeft += wetLeft;
            outRight += wetRight;
            peak = std::max (peak, std::abs (wetLeft));
        }

        const float gain = volumeRamp.next() * fade.next();
        left[i] = outLeft * gain;
        if (right != nullptr)
            right[i] = outRight * gain;
    }

    roomIdle = peak < roomSilence && send <= 0.0f;
    roomPeak = roomRuns ? peak : 0.0f;

    if (pending && fade.current == 0.0f && fade.remaining == 0)
    {
        current = target;
        clearState();
        applyNow();
        fade.snap (0.0f);
        fade.setTarget (1.0f);
    }
}
} // namespace legacy::ks
