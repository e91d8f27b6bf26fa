#include "GUI_Avatar.h"

#include "AppConstants.h"
#include "look/Palette.h"

#include <ImageEffects.h>
#include <ImageFormatList.h>

GUI_Avatar::GUI_Avatar()
    : juce::Button ({})
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void GUI_Avatar::loadAvatar()
{
    const auto& folder = appDataFolder();

    // Through the system's format list: the framework's own loader knows no WebP.
    avatarImage = folder == juce::File() ? juce::Image() : Sorvan::loadImageFrom (folder.getChildFile ("avatar.png"));
    avatarHoverImage = avatarImage.createCopy();
    gin::applyContrast (avatarHoverImage, 30.0f);
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool mouseOver, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.setColour (Palette::text);
    g.drawEllipse (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 2.0f);

    const auto& image = mouseOver ? avatarHoverImage : avatarImage;

    if (image.isNull())
        return;

    const juce::Rectangle<float> picture (x + 5.0f, y + 5.0f, juce::jmax (0.0f, w - 10.0f), juce::jmax (0.0f, h - 10.0f));
    juce::Path clip;
    clip.addEllipse (picture);

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    g.drawImage (image, picture, juce::RectanglePlacement::centred);
}
