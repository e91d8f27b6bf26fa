#pragma once

#include <AskAgainWhenShown.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** The round user-menu button at the top right: a ring around the signed-in user's picture,
    which turns to a high-contrast copy under the mouse. The main component sets its size, its
    click and its tooltip. Message thread only.
*/
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();

    /** Stops a read still under way, without waiting for the picture. */
    ~GUI_Avatar() override;

    /** Reads "avatar.png" of the application's folder again, in any image format the system
        knows (the account keeps whatever the server sent under that name), scaled down to what
        the ring shows; a picture declaring an absurd size is refused unread. The picture is read
        by the picture decoder's process, waited for on a worker of the avatar's own; it is shown
        when it arrives. One refused for the clock alone is read again when the avatar is next
        shown. */
    void loadAvatar();

    /** The avatar was shown anew (its menu opened, another page shown under it): a picture
        refused for the clock alone is read again. */
    void shownAgain();

    /** The account's work ended (sign-out, another sign-in): a picture refused for the clock is
        not read again for it. */
    void forgetRefusedPicture();

    /** The picture in the file as the ring shows it on a display of the given pixels: read by
        the picture decoder's process, null when missing or refused. Any thread but the message
        thread. timedOut (when given) says whether a refusal was for the clock alone. */
    static juce::Image readPicture (const juce::File& file, int pixels, const std::function<bool()>& shouldStop = {}, bool* timedOut = nullptr);

    /** Whether a picture is being read; message thread. */
    bool isLoadingPicture() const noexcept { return picturesLoading > 0; }

    /** The side of the picture inside the ring of the 49-pixel button, in logical pixels. */
    static constexpr int pictureSide = 39;

    /** Pictures declaring more pixels than this a side are refused unread: the ring shows a
        hundred or so, and decoding costs time and memory by the pixels declared. */
    static constexpr int largestPictureSide = 1024;

    void paintButton (juce::Graphics&, bool mouseOver, bool down) override;

    juce::Image avatarImage;
    juce::Image avatarHoverImage;

private:
    void pictureArrived (int generation, juce::Image picture, juce::Image hoverPicture, bool timedOut);

    // The latest read asked for: an older one that arrives later is dropped.
    int pictureGeneration = 0;
    int picturesLoading = 0;
    Sorvan::AskAgainWhenShown pictureRetry { *this, [this]
                                             { loadAvatar(); } };
    std::unique_ptr<juce::ThreadPool> pictureThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
