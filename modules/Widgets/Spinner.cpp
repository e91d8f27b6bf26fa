/*
 * Draws a busy indicator from a cycle step 0..359 taken from the millisecond counter.
 * getSpinnerArcAngles gives the arc's span for the step, and createSpinnerArc places that span on
 * the area's ellipse and turns it. Spinner repaints on a 60 Hz timer while visible, so each paint
 * picks up the current step. A spinner at least twice as wide as high instead draws a line growing
 * from the left along a straight track.
 */
#include "Spinner.h"

namespace Sorvan
{
juce::Range<float> getSpinnerArcAngles (int deg)
{
    const auto d = (float) deg;
    // phase is the step as a fraction of the whole cycle (1/360).
    const auto phase = d * 0.0027777778f;

    if (phase < 0.25f)
        return { d, d + 22.5f };

    // From a quarter to a half of the cycle, the end moves 4.5 times as fast. For example, step 90
    // gives 90..112.5, and step 180 gives 180..517.5, a span of 337.5.
    if (phase < 0.5f)
        return { d, d + 22.5f + 3.5f * d - 315.0f };

    // After the half, the start catches up at 2.75 degrees per step; for example, step 359 gives
    // 672.25..696.5.
    return { 1.75f * d - 630.0f + (d + 315.0f), d + 337.5f };
}

int getSpinnerCycleStep()
{
    return (int) ((juce::Time::getMillisecondCounter() / 10) % 360);
}

juce::Path createSpinnerArc (juce::Rectangle<float> area, int deg)
{
    const auto angles = getSpinnerArcAngles (deg);
    const auto centre = area.getCentre();

    juce::Path arc;
    // Degrees become radians (π/180), and the last argument starts a new subpath.
    arc.addCentredArc (centre.x, centre.y, area.getWidth() * 0.5f, area.getHeight() * 0.5f, 0.0f, angles.getStart() * 0.017453292f, angles.getEnd() * 0.017453292f, true);
    // The whole arc also turns by 1.125 degrees per step (π/160 radians), on top of its angles.
    arc.applyTransform (juce::AffineTransform::rotation ((float) deg * 0.019634956f, centre.x, centre.y));
    return arc;
}

Spinner::Spinner()
{
    setColour (arcColourId, juce::Colour (0xffff8040));
    setColour (trackColourId, juce::Colour (0xdd000000));
}

void Spinner::visibilityChanged()
{
    if (isVisible())
        startTimerHz (60);
    else
        stopTimer();
}

void Spinner::timerCallback()
{
    repaint();
}

void Spinner::paint (juce::Graphics& g)
{
    paintAt (g, getSpinnerCycleStep());
}

void Spinner::paintAt (juce::Graphics& g, int deg)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto half = thickness * 0.5f;
    // The stroke is centred on the path, so the area is inset by half the thickness to keep the
    // stroke inside the bounds.
    const juce::Rectangle<float> area (bounds.getX() + half, bounds.getY() + half, juce::jmax (0.0f, bounds.getWidth() - thickness), juce::jmax (0.0f, bounds.getHeight() - thickness));

    juce::Path track, arc;

    // A positive width over a zero height gives infinity, which also chooses the straight form.
    if (area.getWidth() / area.getHeight() >= 2.0f)
    {
        const auto phase = (float) deg * 0.0027777778f;
        const auto y = area.getCentreY();
        track.startNewSubPath (area.getX(), y);
        track.lineTo (area.getRight(), y);
        arc.startNewSubPath (area.getX(), y);
        // The line's end follows the phase; for example, step 180 fills half the width.
        arc.lineTo (area.getX() + phase * area.getWidth(), y);
    }
    else
    {
        track.addEllipse (area);
        arc = createSpinnerArc (area, deg);
    }

    const juce::PathStrokeType strokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (findColour (trackColourId));
    g.strokePath (track, strokeType);
    g.setColour (findColour (arcColourId));
    g.strokePath (arc, strokeType);
}
} // namespace Sorvan
