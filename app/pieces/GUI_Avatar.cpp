#include "GUI_Avatar.h"

#include "AppConstants.h"
#include "look/Palette.h"
#include "pages/GUI_IconLoader.h"

#include <ImageEffects.h>
#include <ImageLimits.h>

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

    // The server's picture, bounded as every picture from it is, and no larger than the ring shows.
    const auto pixels = juce::roundToInt (std::ceil (pictureSide * GUI_IconLoader::getHighestDisplayScale()));
    avatarImage = folder == juce::File() ? juce::Image()
                                         : Sorvan::loadImageWithin (folder.getChildFile ("avatar.png"), largestPictureSide, pixels, pixels);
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
