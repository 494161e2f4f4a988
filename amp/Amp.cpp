#include "amp/Amp.h"

#include "platform/TargetClones.h"

#include <algorithm>
#include <cmath>

namespace ks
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

void Amp::runCore (float* samples, int n) noexcept
{
    if (!crossoverOn)
    {
        core.process (samples, n);
        return;
    }
    // The bass crossover: only the highs go through the core, the lows join after it.
    float low[2 * maxChunk];
    for (int i = 0; i < n; ++i)
    {
        low[i] = lowPass2.process (lowPass1.process (samples[i]));
        samples[i] = highPass2.process (highPass1.process (samples[i]));
    }
    core.process (samples, n);
    for (int i = 0; i < n; ++i)
        samples[i] += low[i];
}

KV_HOT_CLONES void Amp::processChunk (float* left, float* right, int n) noexcept
{
    core.update (gainRamp.skip (n), toneRamp.skip (n));
    const float e = effectRamp.skip (n);

    const bool guitar = current.instrument == 0;
    const float send = guitar ? std::pow (std::max (e, 0.0f), roomSendCurve) * roomSendScale : 0.0f;
    const bool roomRuns = guitar && (send > 0.0f || !roomIdle);
    room.setDecay (roomDecayBase + roomDecayRange * std::clamp (e, 0.0f, 1.0f));

    if (!guitar)
        compressor.process (left, n);

    // Each stage over the whole chunk in turn, its state in locals: at twice
    // the rate the even samples come from one half-band branch and the odd
    // from the other, the core runs them in that order, and going down each
    // branch takes its own again.
    float fast[2 * maxChunk];
    {
        auto upA = oversampler.upA, upB = oversampler.upB;
        for (int i = 0; i < n; ++i)
        {
            fast[2 * i] = Oversampler::run (upA, left[i]);
            fast[2 * i + 1] = Oversampler::run (upB, left[i]);
        }
        oversampler.upA = upA;
        oversampler.upB = upB;
    }

    runCore (fast, 2 * n);

    float dry[maxChunk];
    {
        auto downA = oversampler.downA, downB = oversampler.downB;
        auto cab = cabinet;
        auto mixRamp = cabinetRamp;
        float heldB = oversampler.heldB;
        for (int i = 0; i < n; ++i)
        {
            const float a = Oversampler::run (downA, fast[2 * i]);
            const float y0 = 0.5f * (a + heldB);
            heldB = Oversampler::run (downB, fast[2 * i + 1]);

            const float mix = mixRamp.next();
            float d = y0;
            for (auto& f : cab)
                d = f.process (d);
            dry[i] = y0 + (d - y0) * mix;
        }
        oversampler.downA = downA;
        oversampler.downB = downB;
        oversampler.heldB = heldB;
        cabinet = cab;
        cabinetRamp = mixRamp;
    }

    float peak = 0.0f;
    if (roomRuns)
    {
        float wetLeft[maxChunk], wetRight[maxChunk];
        room.process (dry, wetLeft, wetRight, n);
        for (int i = 0; i < n; ++i)
        {
            const float wl = wetLeft[i] * send, wr = wetRight[i] * send;
            const float gain = volumeRamp.next() * fade.next();
            left[i] = (dry[i] + wl) * gain;
            if (right != nullptr)
                right[i] = (dry[i] + wr) * gain;
            peak = std::max (peak, std::abs (wl));
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float gain = volumeRamp.next() * fade.next();
            left[i] = dry[i] * gain;
            if (right != nullptr)
                right[i] = dry[i] * gain;
        }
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
} // namespace ks
