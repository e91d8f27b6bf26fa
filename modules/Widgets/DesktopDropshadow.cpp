/*
 * Keeps a blurred shadow behind a target component. attachTo builds each shadow and hands it to a
 * registry singleton that owns it. The constructor places the shadow beside the target or on the
 * desktop and listens to the target. From then on, the listener callbacks copy the target's bounds
 * (grown by margin), its z-order and its visibility. When the target is being deleted, the shadow
 * detaches and the registry deletes it.
 */
#include "DesktopDropshadow.h"

#include "LookAndFeel.h"
#include "StackBlur.h"

namespace Sorvan
{
namespace
{
// Owns every shadow until its target goes. Deleted with the framework's other singletons at
// shutdown, before the message manager, so a shadow whose target outlives the run still leaves
// the desktop cleanly.
class ShadowRegistry : private juce::DeletedAtShutdown
{
public:
    ~ShadowRegistry() override { clearSingletonInstance(); }

    juce::OwnedArray<DesktopDropshadow> shadows;

    JUCE_DECLARE_SINGLETON_INLINE (ShadowRegistry, false)
};
} // namespace

DesktopDropshadow& DesktopDropshadow::attachTo (juce::Component& target)
{
    // The constructor is private, so the shadow is made with new here and owned by the registry at
    // once.
    return *ShadowRegistry::getInstance()->shadows.add (std::unique_ptr<DesktopDropshadow> (new DesktopDropshadow (target)));
}

DesktopDropshadow::DesktopDropshadow (juce::Component& targetToFollow)
    : target (&targetToFollow)
{
    // paint draws only when this look-and-feel is the application's LookAndFeel type; the
    // destructor clears it again.
    setLookAndFeel (&target->getLookAndFeel());
    setInterceptsMouseClicks (false, false);

    if (auto* parent = target->getParentComponent())
    {
        parent->addAndMakeVisible (this);
    }
    else
    {
        // As a window of its own, the shadow is temporary and takes no mouse or key input.
        addToDesktop (juce::ComponentPeer::windowIsTemporary
                      | juce::ComponentPeer::windowIgnoresMouseClicks
                      | juce::ComponentPeer::windowIgnoresKeyPresses);
        setAlwaysOnTop (true);
        const auto scale = target->getDesktopScaleFactor();
        setTransform (juce::AffineTransform::scale (scale));
    }

    target->addComponentListener (this);
    updateBounds();
    // Sits directly behind the target once it has its bounds.
    toBehind (target);
    setVisible (true);
}

DesktopDropshadow::~DesktopDropshadow()
{
    if (target != nullptr)
        target->removeComponentListener (this);

    setLookAndFeel (nullptr);
}

void DesktopDropshadow::updateBounds()
{
    const auto area = target->getBounds();
    // A width or height below -2 × margin is clamped so the size is never negative. For example, a
    // target at (10, 10, 100, 50) gives (-1, -1, 122, 72).
    setBounds (area.getX() - margin,
               area.getY() - margin,
               juce::jmax (area.getWidth(), -2 * margin) + 2 * margin,
               juce::jmax (area.getHeight(), -2 * margin) + 2 * margin);
}

void DesktopDropshadow::paint (juce::Graphics& g)
{
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    // A new image each time: keeping one would cost memory for every open menu.
    juce::Image shadow (juce::Image::ARGB, getWidth(), getHeight(), true);

    {
        juce::Graphics imageGraphics (shadow);
        imageGraphics.setColour (juce::Colours::black.withAlpha (0.5f));
        // The rounded rectangle is inset 10 px, 1 px inside the target's edge because margin is
        // 11, and the blur of radius 10 spreads it outward.
        imageGraphics.fillRoundedRectangle (10.0f, 10.0f, (float) juce::jmax (0, getWidth() - 20), (float) juce::jmax (0, getHeight() - 20), 4.0f);
    }

    stackBlur (shadow, 10);
    g.drawImageAt (shadow, 0, 0);
}

void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool)
{
    updateBounds();
}

void DesktopDropshadow::componentBroughtToFront (juce::Component&)
{
    // Whenever the target comes to the front, the shadow moves back behind it.
    toBehind (target);
}

void DesktopDropshadow::componentVisibilityChanged (juce::Component&)
{
    setVisible (target->isVisible());
}

void DesktopDropshadow::componentBeingDeleted (juce::Component&)
{
    target->removeComponentListener (this);
    // With target cleared, the destructor does not remove the listener a second time.
    target = nullptr;

    // Deletes this shadow: nothing may touch it afterwards.
    ShadowRegistry::getInstance()->shadows.removeObject (this);
}
} // namespace Sorvan
