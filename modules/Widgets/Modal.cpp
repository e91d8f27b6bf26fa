#include "Modal.h"

#include "LookAndFeel.h"

namespace Sorvan
{
Modal::ModalWrapper::ModalWrapper (Modal& owner)
    : modal (owner)
{
}

Modal::Modal()
{
    // The keyboard-focus ring leaves the panel alone.
    getProperties().set ("enableFocusHighlighter", false);
    setWantsKeyboardFocus (true);
    layer.setOpaque (true);
    layer.addAndMakeVisible (this);
}

Modal::~Modal()
{
    // The layer is a member: leave it before it goes, so it never points at a dead child.
    layer.removeChildComponent (this);
}

void Modal::paint (juce::Graphics& g)
{
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lookAndFeel->drawModal (g, *this, layer.cornerRadius);
}
} // namespace Sorvan
