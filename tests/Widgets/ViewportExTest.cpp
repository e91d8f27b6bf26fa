#include <ViewportEx.h>

#include <MessagePump.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using halvane::test::pumpMessagesUntil;

/** A window with a tall page in a wheel-safe view: a slider, a slider whose owner switched its
    wheel off, and a combo box that takes the wheel, one under the other.
*/
class WheelPage
{
public:
    WheelPage()
    {
        content.setSize (300, 2000);
        slider->setRange (0.0, 100.0);
        slider->setValue (50.0);
        slider->setBounds (0, 400, 300, 40);
        quietSlider.setRange (0.0, 100.0);
        quietSlider.setValue (50.0);
        quietSlider.setScrollWheelEnabled (false);
        quietSlider.setBounds (0, 480, 300, 40);
        combo->addItemList ({ "One", "Two", "Three", "Four" }, 1);
        combo->setSelectedId (2, juce::dontSendNotification);
        combo->setScrollWheelEnabled (true);
        combo->setBounds (0, 700, 300, 30);
        content.addAndMakeVisible (*slider);
        content.addAndMakeVisible (quietSlider);
        content.addAndMakeVisible (*combo);

        view.setViewedComponent (&content, false);
        view.setBounds (0, 0, 300, 300);
        window.addAndMakeVisible (view);
        window.setBounds (100, 100, 300, 300);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~WheelPage() { window.removeFromDesktop(); }

    /** One notch of the wheel downwards with the pointer at that point of the window. */
    void wheelDown (juce::Point<float> at = { 150.0f, 100.0f })
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = -0.25f;
        eventTime += 50;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longestGapMs = juce::jmax (longestGapMs, now - lastNotchMs);
        lastNotchMs = now;
        window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, eventTime, wheel);

        // Moving the page posts a fake mouse move that finds the component now under the pointer.
        halvane::test::pumpMessagesFor (5);
    }

    /** Turns the wheel down notch after notch with the pointer still, as a hand does, and gives
        where the page was after each: empty when the machine, too busy, let a notch come so late
        that the pause may have passed between two (the controls had their wheel back and the
        turn was another one). Then the page is set back after the pause, to be turned again. */
    std::vector<int> turnWithoutPause (int notches)
    {
        std::vector<int> positions { view.getViewPositionY() };
        lastNotchMs = juce::Time::getMillisecondCounterHiRes();
        longestGapMs = 0.0;

        for (int i = 0; i < notches; ++i)
        {
            wheelDown();
            positions.push_back (view.getViewPositionY());
        }

        // With a margin for the timer's own rounding.
        if (longestGapMs < Sorvan::ViewportEx::restoreDelayMs - 100)
            return positions;

        pumpMessagesUntil ([this]
                           { return view.mutedSliders.empty() && view.mutedComboBoxes.empty(); });
        view.setViewPosition (0, 0);
        slider->setValue (50.0);
        quietSlider.setValue (50.0);
        combo->setSelectedId (2, juce::dontSendNotification);
        halvane::test::pumpMessagesFor (5);
        return {};
    }

    /** turnWithoutPause, tried until the machine lets a turn through at a hand's pace. */
    std::vector<int> turnDown (int notches)
    {
        for (int attempt = 0; attempt < 20; ++attempt)
            if (auto positions = turnWithoutPause (notches); ! positions.empty())
                return positions;

        ADD_FAILURE() << "no turn of the wheel came through without a pause of "
                      << Sorvan::ViewportEx::restoreDelayMs << " ms between notches";
        return {};
    }

    juce::Component window, content;
    Sorvan::ViewportEx view;
    std::unique_ptr<juce::Slider> slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::Slider quietSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::unique_ptr<juce::ComboBox> combo = std::make_unique<juce::ComboBox>();
    juce::int64 eventTime = juce::Time::currentTimeMillis();
    double lastNotchMs = 0.0, longestGapMs = 0.0;
};

TEST (ViewportWheelGui, ScrollRunsPastControlsThatGetTheWheelBackAfterThePause)
{
    juce::Typeface::clearTypefaceCache();
    WheelPage page;
    ASSERT_NE (page.window.getPeer(), nullptr);

    // The pointer stays still while the page moves under it, across both sliders and the combo
    // box: every notch moves the page.
    const auto positions = page.turnDown (15);
    ASSERT_EQ (positions.size(), 16u);

    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GT (positions[i], positions[i - 1]) << "notch " << i;

    EXPECT_EQ (page.slider->getValue(), 50.0);
    EXPECT_EQ (page.quietSlider.getValue(), 50.0);
    EXPECT_EQ (page.combo->getSelectedId(), 2);
    EXPECT_FALSE (page.slider->isScrollWheelEnabled());
    EXPECT_EQ (page.view.mutedComboBoxes.size(), 1u);

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return page.view.mutedSliders.empty(); }));
    EXPECT_TRUE (page.view.mutedComboBoxes.empty());
    EXPECT_TRUE (page.slider->isScrollWheelEnabled());
    // A control whose owner had switched the wheel off is not switched on by the view.
    EXPECT_FALSE (page.quietSlider.isScrollWheelEnabled());

    // After the pause the wheel over a control moves the control again.
    page.view.setViewPosition (0, 320);
    halvane::test::pumpMessagesFor (5);
    page.wheelDown();
    EXPECT_NE (page.slider->getValue(), 50.0);
    EXPECT_EQ (page.view.getViewPositionY(), 320);

    page.view.setViewPosition (0, 620);
    halvane::test::pumpMessagesFor (5);
    page.wheelDown();
    EXPECT_EQ (page.combo->getSelectedId(), 3);
}

TEST (ViewportWheelGui, ControlDeletedWhileMutedIsSkipped)
{
    juce::Typeface::clearTypefaceCache();
    WheelPage page;
    ASSERT_NE (page.window.getPeer(), nullptr);

    ASSERT_EQ (page.turnDown (15).size(), 16u);
    ASSERT_EQ (page.view.mutedSliders.size(), 1u);
    ASSERT_EQ (page.view.mutedComboBoxes.size(), 1u);
    page.slider.reset();

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return page.view.mutedComboBoxes.empty(); }));
    page.view.setViewPosition (0, 620);
    halvane::test::pumpMessagesFor (5);
    page.wheelDown();
    EXPECT_EQ (page.combo->getSelectedId(), 3);
}
} // namespace
