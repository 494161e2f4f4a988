#include "ui/Knob.h"
#include "ui/Look.h"
#include <cmath>

namespace kv
{
namespace
{
constexpr float centreCatch = 0.03f;
constexpr float unipolarStep = 1.0f / 200.0f;
constexpr float bipolarStep = 2.0f / 240.0f;
constexpr float fineFactor = 0.25f;
constexpr float bipolarWheel = 0.25f;
constexpr float unipolarWheel = 0.12f;
constexpr float tickInset = 15.0f;
constexpr float sweep = 1.5f * juce::MathConstants<float>::pi;
constexpr float minAngle = -0.75f * juce::MathConstants<float>::pi;

juce::Point<float> polar (float cx, float cy, float angle, float distance)
{
    return {cx + distance * std::sin (angle), cy - distance * std::cos (angle)};
}
} // namespace

Knob::Knob (bool isBipolar, bool withTicks) : bipolar (isBipolar), ticks (withTicks)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

float Knob::pointerAngle() const
{
    const float p = bipolar ? (value + 1.0f) / 2.0f : value;
    return p * sweep + minAngle;
}

float Knob::tidy (float candidate) const
{
    if (bipolar && std::abs (candidate) < centreCatch)
        candidate = 0.0f;
    return juce::jlimit (lowest(), 1.0f, candidate);
}

void Knob::applyValue (float candidate)
{
    const float next = tidy (candidate);
    if (next == value)
        return;
    value = next;
    repaint();
    if (onChange)
        onChange (value);
}

void Knob::gesture (bool starting)
{
    if (onGesture)
        onGesture (starting);
}

void Knob::mouseDown (const juce::MouseEvent&)
{
    dragStart = value;
    gesture (true);
}

void Knob::mouseDrag (const juce::MouseEvent& e)
{
    const float dy = (float)juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    float step = bipolar ? bipolarStep : unipolarStep;
    if (e.mods.isShiftDown())
        step *= fineFactor;
    applyValue (dragStart - dy * step);
}

void Knob::mouseUp (const juce::MouseEvent&)
{
    gesture (false);
}

void Knob::mouseDoubleClick (const juce::MouseEvent&)
{
    gesture (true);
    applyValue (juce::jlimit (lowest(), 1.0f, defaultValue));
    gesture (false);
}

void Knob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    gesture (true);
    applyValue (value + (bipolar ? bipolarWheel : unipolarWheel) * wheel.deltaY);
    gesture (false);
}

void Knob::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const float cx = w / 2.0f, cy = h / 2.0f;
    const float r = juce::jmin (w, h) / 2.0f - (ticks ? tickInset : 0.0f);
    const float a = pointerAngle();

    if (ticks)
    {
        g.setColour (palette::inkSoft);
        for (int k = 0; k <= 10; ++k)
        {
            const float angle = minAngle + juce::degreesToRadians (27.0f) * (float)k;
            const bool major = k == 0 || k == 5 || k == 10;
            const auto from = polar (cx, cy, angle, r + 6.0f);
            const auto to = polar (cx, cy, angle, r + (major ? 14.0f : 10.0f));
            g.drawLine ({from, to}, major ? 1.8f : 1.0f);
        }

        const float start = bipolar ? 0.0f : minAngle;
        if (std::abs (a - start) > 0.01f)
        {
            juce::Path arc;
            arc.addCentredArc (cx, cy, r + 3.0f, r + 3.0f, 0.0f, juce::jmin (a, start), juce::jmax (a, start),
                               true);
            g.setColour (palette::brass);
            g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
        }
    }

    const float rb = 0.72f * r;
    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (cx - rb, cy - rb + 3.0f, 2.0f * rb, 2.0f * rb);
    g.setColour (palette::brass);
    g.fillEllipse (cx - rb - 2.0f, cy - rb - 2.0f, 2.0f * (rb + 2.0f), 2.0f * (rb + 2.0f));

    juce::ColourGradient body (juce::Colour (0xff5a4f45), cx - 0.28f * rb, cy - 0.44f * rb,
                               juce::Colour (0xff120f0d), cx + rb, cy + rb, true);
    body.addColour (0.6, juce::Colour (0xff2a2420));
    g.setGradientFill (body);
    g.fillEllipse (cx - rb, cy - rb, 2.0f * rb, 2.0f * rb);

    const float pw = r > 30.0f ? 4.0f : 3.0f;
    juce::Path pointer;
    pointer.addRoundedRectangle (-pw / 2.0f, -0.66f * r, pw, 0.44f * r, pw / 2.0f);
    pointer.applyTransform (juce::AffineTransform::rotation (a).translated (cx, cy));
    g.setColour (palette::cream);
    g.fillPath (pointer);
}
} // namespace kv
