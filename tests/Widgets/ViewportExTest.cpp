#include <ViewportEx.h>

#include <MessagePump.h>

#include <gtest/gtest.h>

#include <memory>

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
        window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, eventTime, wheel);

        // Moving the page posts a fake mouse move that finds the component now under the pointer.
        halvane::test::pumpMessagesFor (5);
    }

    juce::Component window, content;
    Sorvan::ViewportEx view;
    std::unique_ptr<juce::Slider> slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::Slider quietSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::unique_ptr<juce::ComboBox> combo = std::make_unique<juce::ComboBox>();
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};

TEST (ViewportWheelGui, ScrollRunsPastControlsThatGetTheWheelBackAfterThePause)
{
    juce::Typeface::clearTypefaceCache();
    WheelPage page;
    ASSERT_NE (page.window.getPeer(), nullptr);

    // The pointer stays still while the page moves under it, across both sliders and the combo
    // box: every notch moves the page.
    for (int i = 0; i < 15; ++i)
    {
        const auto before = page.view.getViewPositionY();
        page.wheelDown();
        EXPECT_GT (page.view.getViewPositionY(), before) << "notch " << i;
    }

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

    for (int i = 0; i < 15; ++i)
        page.wheelDown();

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
