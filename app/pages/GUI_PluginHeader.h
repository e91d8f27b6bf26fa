#pragma once

#include "GUI_DownloadButton.h"
#include "pieces/GUI_Button.h"
#include "pieces/GUI_HeaderText.h"

#include <AskAgainWhenShown.h>
#include <PictureRequest.h>
#include <ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>

class Controller;
class Metadata;

/** The first item of a family page: the family's main product with its screenshot, logo, badge,
    description and versions, its main button and its "..." menu. Product actions go through
    the controller. Message thread only; the picture downloads call back on the metadata cache's
    threads, and those calls only wake the header (or do nothing once it is gone). */
class GUI_PluginHeader : public juce::Component,
                         public juce::AsyncUpdater,
                         public ProductManager::Listener
{
public:
    /** The pictures of the header, as loadHeaderImage takes them. */
    enum Image
    {
        logoImage = 0,
        screenshotImage = 1
    };

    /** All three must outlive the header. */
    GUI_PluginHeader (Controller& controller, ProductManager& productManager, Metadata& metadata);
    ~GUI_PluginHeader() override;

    /** Shows the first id's product (the manager's empty record when there is none), and asks for
        its pictures and details once per header and product. A picture refused for the clock
        alone is read again at the next update, or when the header is next shown. */
    void update (juce::Array<int> ids);

    /** The product shown: the first of productIds, or 0. */
    int getShownId() const noexcept { return productIds.isEmpty() ? 0 : productIds.getFirst(); }

    /** The "..." menu for the product shown, as it stands now; its ids are the controller's
        menu items. */
    juce::PopupMenu createMenu() const;

    /** Runs a "..." menu entry for the product that was shown when the menu opened. */
    void menuItemChosen (int itemId, int productId);

    /** Pictures declaring more pixels than this a side are refused unread: the header shows
        them at most 138 pixels high, yet a screenshot of a wide window still shows; decoding
        costs time and memory by the pixels declared. */
    static constexpr int largestPictureSide = 3072;

    /** The picture from the cache, read by the picture decoder's process and drawn at what the
        header shows of it, or nothing when it is not there, cannot be read or is refused. Any
        thread but the message thread (it waits for the decoder); the pages load it on the
        header's own worker. */
    std::unique_ptr<juce::Drawable> loadHeaderImage (int image) const;

    /** The cache file of the shown product's picture; empty when it has none. */
    juce::File getPictureFile (int image) const;

    /** Whether pictures are being read for the header; message thread. */
    bool isLoadingPictures() const noexcept { return picturesLoading > 0; }

    /** "UPDATE" for an outdated product, else "NEW" for one bought less than 31 days before now,
        else empty. */
    static juce::String getBadgeText (const product::Instance& product, juce::Time now);

    /** The catalogue's version, or for an outdated product the installed one with an arrow to it. */
    juce::String getVersionText (const product::Instance& product) const;

    //==============================================================================
    void stateUpdated (int productId) override;
    void progressUpdated (int productId) override;
    void handleAsyncUpdate() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;

public:
    juce::Array<int> productIds;
    std::set<int> requestedImageIds;
    GUI_HeaderText titleLabel { "Plugin", "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton downloadButton { "Install" };
    juce::Label versionLabel;
    std::unique_ptr<juce::Drawable> logoDrawable;
    std::unique_ptr<juce::Drawable> screenshotDrawable;
    juce::String description;

private:
    /** The file a drawable was last loaded from, as it was then: a picture is decoded again only
        when this changes, not at every refresh of the page, and a file that cannot be read is not
        read again until it changes (one refused for the clock alone is read again). */
    struct PictureSource
    {
        juce::File file;
        juce::Time modified;
        juce::int64 size = -1;

        static PictureSource of (const juce::File&);
        bool operator== (const PictureSource&) const;
    };

    /** Starts reading the picture on the worker when its file differs from the one its drawable
        came from; the drawable is replaced when the pixels arrive. */
    void refreshPicture (int image, PictureSource& source);
    void refreshPictures();
    void pictureArrived (int image, int generation, juce::Image picture, bool timedOut);

    /** What the decoder is asked for the picture: its pixels at the height the header shows it,
        on the sharpest display. */
    static Sorvan::PictureRequest makeRequest (int image, const juce::File& file, float displayScale);
    static std::unique_ptr<juce::Drawable> toDrawable (const juce::Image&);

    PictureSource logoSource, screenshotSource;

    // The latest load asked for each picture: an older one that arrives later is dropped.
    int pictureGeneration[2] {};
    int picturesLoading = 0;
    Sorvan::AskAgainWhenShown pictureRetry { *this, [this]
                                             { refreshPictures(); } };

    // Reads the pictures off the message thread, one after another. Declared last: it is stopped
    // first, before anything its jobs' results would reach.
    std::unique_ptr<juce::ThreadPool> pictureThread;

    void showMenu();
    void downloadClicked();

    /** Draws the screenshot at x in the room left and moves both past it. */
    void paintScreenshot (juce::Graphics&, float& x, float& room);

    /** Draws the logo with its badge; false when there is no logo. */
    bool paintLogo (juce::Graphics&, float x, float room);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
