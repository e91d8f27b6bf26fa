#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round user-menu button at the top right: a ring around the signed-in user's picture,
    which turns to a high-contrast copy under the mouse. The main component sets its size, its
    click and its tooltip. Message thread only.
*/
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();

    /** Reads "avatar.png" of the application's folder again, in any image format the system
        knows (the account keeps whatever the server sent under that name), scaled down to what
        the ring shows; a picture declaring an absurd size is refused unread. */
    void loadAvatar();

    /** The side of the picture inside the ring of the 49-pixel button, in logical pixels. */
    static constexpr int pictureSide = 39;

    /** Pictures declaring more pixels than this a side are refused unread: the ring shows a
        hundred or so, and decoding costs time and memory by the pixels declared. */
    static constexpr int largestPictureSide = 1024;

    void paintButton (juce::Graphics&, bool mouseOver, bool down) override;

    juce::Image avatarImage;
    juce::Image avatarHoverImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
