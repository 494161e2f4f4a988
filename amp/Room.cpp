#include "amp/Room.h"

#include "platform/TargetClones.h"

#include <algorithm>
#include <cmath>

namespace ks
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Line numbers: 0 pre-delay, 1-4 input diffusers, 5 and 6 the tanks'
// modulated all-passes, 7 and 9 the tanks' first delays, 11 and 12 their
// decay all-passes, 8 and 10 the delays after those.
enum Line : int
{
    preDelayLine = 0,
    tank1Modulated = 5,
    tank2Modulated = 6,
    tank1First = 7,
    tank1Last = 8,
    tank2First = 9,
    tank2Last = 10,
    tank1Decay = 11,
    tank2Decay = 12,
};

// Lengths at the reference rate; the pre-delay's entry is its buffer's capacity.
constexpr int referenceLengths[Room::numLines] = {357,  142,  107,  379,  277,  672, 908,
                                                  4453, 3720, 4217, 3163, 1800, 2656};
constexpr float inputDiffusion[4] = {0.75f, 0.75f, 0.625f, 0.625f};
constexpr float modulatedGain = -0.7f;
constexpr float decayDiffusion = 0.5f;
constexpr double preDelaySeconds = 0.012;
constexpr double excursionAtReference = 16.0;
constexpr double lfoHz = 0.8;
constexpr double inputHighPassHz = 180.0, outputHighPassHz = 150.0, filterQ = 0.7;
constexpr double bandwidthHz = 7000.0, dampingHz = 5000.0;
constexpr double onePoleLimit = 0.49;
constexpr int guardSamples = 4;
constexpr int lfoAnchorSamples = 256;

struct ReferenceTap
{
    int line;
    int distance;
    float sign;
};

constexpr ReferenceTap leftReference[7] = {
    {tank2First, 266, 1.0f},   {tank2First, 2974, 1.0f}, {tank2Decay, 1913, -1.0f}, {tank2Last, 1996, 1.0f},
    {tank1First, 1990, -1.0f}, {tank1Decay, 187, -1.0f}, {tank1Last, 1066, -1.0f}};
constexpr ReferenceTap rightReference[7] = {
    {tank1First, 353, 1.0f},   {tank1First, 3627, 1.0f}, {tank1Decay, 1228, -1.0f}, {tank1Last, 2673, 1.0f},
    {tank2First, 2111, -1.0f}, {tank2Decay, 335, -1.0f}, {tank2Last, 121, -1.0f}};

int scaled (double length, double s)
{
    return std::max (1, (int)std::lround (length * s));
}
} // namespace

void Room::prepare (double sampleRate)
{
    rate = sampleRate;
    const double s = sampleRate / referenceRate;
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t)i];
        auto size = (int)std::ceil (referenceLengths[i] * s) + guardSamples;
        if (i == tank1Modulated || i == tank2Modulated)
            size += (int)std::ceil (excursionAtReference * s) + 2;
        int capacity = 1;
        while (capacity < size)
            capacity <<= 1;
        line.buffer.assign ((size_t)capacity, 0.0f);
        line.mask = capacity - 1;
        line.size = size;
        line.write = 0;
        line.length = std::min (scaled (referenceLengths[i], s), size - 1);
    }
    lines[preDelayLine].length =
        std::clamp ((int)std::lround (preDelaySeconds * sampleRate), 1, lines[preDelayLine].size - 1);

    for (size_t k = 0; k < leftTaps.size(); ++k)
    {
        leftTaps[k] = {leftReference[k].line, scaled (leftReference[k].distance, s), leftReference[k].sign};
        rightTaps[k] = {rightReference[k].line, scaled (rightReference[k].distance, s),
                        rightReference[k].sign};
    }

    modulationExcursion = (float)(excursionAtReference * s);
    inputHighPass.setHighPass (sampleRate, inputHighPassHz, filterQ);
    outputHighPassLeft.setHighPass (sampleRate, outputHighPassHz, filterQ);
    outputHighPassRight.setHighPass (sampleRate, outputHighPassHz, filterQ);
    bandwidthCoefficient = onePoleCoefficient (sampleRate, std::min (bandwidthHz, onePoleLimit * sampleRate));
    dampingCoefficient = onePoleCoefficient (sampleRate, std::min (dampingHz, onePoleLimit * sampleRate));
    phaseIncrement = lfoHz / sampleRate;
    turnSine = std::sin (twoPi * phaseIncrement);
    turnCosine = std::cos (twoPi * phaseIncrement);
    prepared = true;
    reset();
}

void Room::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    bandwidthState = dampingState1 = dampingState2 = 0.0f;
    tank1Output = tank2Output = 0.0f;
    inputHighPass.reset();
    outputHighPassLeft.reset();
    outputHighPassRight.reset();
    phase = 0.0;
    lfoSine = 0.0;
    lfoCosine = 1.0;
    untilAnchor = lfoAnchorSamples;
}

float Room::diffuse (Line& line, float x, float g) noexcept
{
    const float d = line.read (line.length);
    const float v = x + g * d;
    line.push (v);
    return d - g * v;
}

float Room::modulated (Line& line, float x, float lfo) noexcept
{
    const float m = std::clamp ((float)line.length - (0.5f + 0.5f * lfo) * modulationExcursion, 1.0f,
                                (float)line.size - 2.0f);
    const int whole = (int)m;
    const float fraction = m - (float)whole;
    const float d = line.read (whole) * (1.0f - fraction) + line.read (whole + 1) * fraction;
    const float v = x + modulatedGain * d;
    line.push (v);
    return d - modulatedGain * v;
}

inline __attribute__ ((always_inline)) void Room::step (float in, float& left, float& right) noexcept
{
    auto& pre = lines[preDelayLine];
    const float h = inputHighPass.process (in);
    const float p = pre.read (pre.length);
    pre.push (h);
    bandwidthState += (p - bandwidthState) * bandwidthCoefficient;
    float x = bandwidthState;

    for (int i = 0; i < 4; ++i)
        x = diffuse (lines[(size_t)i + 1], x, inputDiffusion[i]);

    phase += phaseIncrement;
    if (phase >= 1.0)
        phase -= 1.0;
    if (--untilAnchor <= 0)
    {
        lfoSine = std::sin (twoPi * phase);
        lfoCosine = std::cos (twoPi * phase);
        untilAnchor = lfoAnchorSamples;
    }
    else
    {
        const double s = lfoSine * turnCosine + lfoCosine * turnSine;
        lfoCosine = lfoCosine * turnCosine - lfoSine * turnSine;
        lfoSine = s;
    }
    const float sine = (float)lfoSine, cosine = (float)lfoCosine;

    const auto runTank =
        [this] (float input, float lfo, Line& mod, Line& first, float& damping, Line& decayLine, Line& last)
    {
        const float out = modulated (mod, input, lfo);
        first.push (out);
        damping += (first.read (first.length) - damping) * dampingCoefficient;
        last.push (diffuse (decayLine, decay * damping, decayDiffusion));
        return last.read (last.length);
    };

    const float in1 = x + decay * tank2Output;
    const float in2 = x + decay * tank1Output;
    const float out1 = runTank (in1, sine, lines[tank1Modulated], lines[tank1First], dampingState1,
                                lines[tank1Decay], lines[tank1Last]);
    const float out2 = runTank (in2, cosine, lines[tank2Modulated], lines[tank2First], dampingState2,
                                lines[tank2Decay], lines[tank2Last]);
    tank1Output = out1;
    tank2Output = out2;

    float l = 0.0f, r = 0.0f;
    for (const auto& t : leftTaps)
        l += t.sign * lines[(size_t)t.line].read (t.distance);
    for (const auto& t : rightTaps)
        r += t.sign * lines[(size_t)t.line].read (t.distance);
    left = outputHighPassLeft.process (l);
    right = outputHighPassRight.process (r);
}

KV_HOT_CLONES void Room::process (const float* in, float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        step (in[i], left[i], right[i]);
}

void Room::process (float in, float& left, float& right) noexcept
{
    step (in, left, right);
}

} // namespace ks
