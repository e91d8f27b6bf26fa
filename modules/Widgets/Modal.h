#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Sorvan
{
/** The base of every modal panel: a panel centred on a full-size layer that is laid over a parent
    component. The look-and-feel draws the panel and its buttons through LookAndFeelMethods.
    Message thread only.
*/
class Modal : public juce::Component,
              public juce::ComponentListener
{
public:
    /** Implemented by look-and-feels that draw modals. */
    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;

        /** The panel: body, header strip with logo and title, outline. */
        virtual void drawModal (juce::Graphics&, Modal&, float cornerRadius) = 0;

        /** A button of a modal; reads the button's "defaultButton" property. */
        virtual void drawModalButton (juce::Graphics&, juce::Button&, bool isHighlighted, bool isDown, const juce::String& icon) = 0;
    };

    /** The full-size layer that carries the modal over its parent, with the backdrop settings. */
    class ModalWrapper : public juce::Component
    {
    public:
        explicit ModalWrapper (Modal& owner);

        juce::Image snapshot;
        juce::Colour backdropColour = juce::Colours::black.withAlpha (0.5f);
        int blurRadius = 20;
        juce::Point<int> shadowOffset { 0, 10 };
        int shadowRadius = 30;
        juce::Colour shadowColour = juce::Colours::black;
        float cornerRadius = 6.0f;
        Modal& modal;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalWrapper)
    };

    Modal();
    ~Modal() override;

    /** The corner radius shared by the panel, its shadow and its buttons. */
    float getCornerRadius() const noexcept { return layer.cornerRadius; }

    void paint (juce::Graphics&) override;

    juce::Colour panelColour { 0xff202730 };
    juce::Colour outlineColour = juce::Colours::white.withAlpha (0.05f);
    juce::Colour headerColour { 0xff29333f };
    ModalWrapper layer { *this };
    juce::Component* parent = nullptr;
    std::vector<juce::Button*> buttons;
    juce::BorderSize<int> border { 160, 60, 60, 60 };
    int buttonRowInset = -1;
    juce::WeakReference<juce::Component> focusReturn;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};
} // namespace Sorvan
