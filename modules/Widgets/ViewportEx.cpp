#include "ViewportEx.h"

#include <algorithm>

namespace Sorvan
{
ViewportEx::ViewportEx (const juce::String& componentName)
    : juce::Viewport (componentName)
{
}

ViewportEx::~ViewportEx()
{
    // The controls outlive a view that goes mid-scroll: give them their wheel back.
    timerCallback();
}

void ViewportEx::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto positionBefore = getViewPosition();
    const auto scrolling = isTimerRunning();
    juce::Viewport::mouseWheelMove (e, wheel);

    // A wheel turned over a view that cannot move is no scroll: the control under it keeps the
    // wheel. Once the view has moved, the control under the pointer is muted until the wheel is still.
    if (scrolling || getViewPosition() != positionBefore)
        muteControlAt (e.getEventRelativeTo (this).getPosition());

    startTimer (restoreDelayMs);
}

void ViewportEx::muteControlAt (juce::Point<int> position)
{
    // The content has moved under a still pointer: the control now under it would catch the next
    // wheel event and stop the scroll.
    for (auto* c = getComponentAt (position); c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (c))
        {
            if (slider->isScrollWheelEnabled())
            {
                slider->setScrollWheelEnabled (false);
                mutedSliders.emplace_back (slider);
            }

            return;
        }

        if (auto* box = dynamic_cast<juce::ComboBox*> (c))
        {
            const auto alreadyMuted = std::any_of (mutedComboBoxes.begin(), mutedComboBoxes.end(), [box] (const auto& muted)
                                                   { return muted.getComponent() == box; });

            if (! alreadyMuted)
            {
                box->setScrollWheelEnabled (false);
                mutedComboBoxes.emplace_back (box);
            }

            return;
        }
    }
}

void ViewportEx::timerCallback()
{
    stopTimer();

    for (auto& slider : mutedSliders)
        if (slider != nullptr)
            slider->setScrollWheelEnabled (true);

    for (auto& box : mutedComboBoxes)
        if (box != nullptr)
            box->setScrollWheelEnabled (true);

    mutedSliders.clear();
    mutedComboBoxes.clear();
}
} // namespace Sorvan
