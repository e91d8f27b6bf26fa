#pragma once

#include "../../product/MetadataTestAccess.h"
#include "../ControllerFixture.h"

#include "look/GUI_LookAndFeel.h"
#include "pages/GUI_IconLoader.h"

#include <MessagePump.h>
#include <Metadata.h>
#include <RegisterWebP.h>

#include <atomic>
#include <map>
#include <thread>

namespace halvane::test
{
/** A product manager with products added by hand, its metadata cache and the page's look, for
    the tests of a page and its pieces. Nothing reaches a server: picture downloads that the
    cache would start are taken out of its queue with takePendingPictures(). */
class PageTestFixture : public ControllerFixture
{
public:
    PageTestFixture()
    {
        registerWebPOnce();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
        metadata = std::make_unique<Metadata> (*manager, *login);
    }

    ~PageTestFixture()
    {
        metadata.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    int addProduct (int id, const std::string& logo, int state = product::Instance::notInstalled, const char* category = "exp")
    {
        add (id, category, false, state);
        auto& info = ProductManagerTestAccess::products (*manager).at (id).info;
        info.LOGO = logo;
        return id;
    }

    juce::File imageFile (const juce::String& name) const { return folder.getChildFile ("cache/images").getChildFile (name); }

    /** The picture downloads the cache has queued since the last call, taken out of its queue
        together with the details requests, so that no request thread starts. */
    juce::Array<Metadata::Request> takePendingPictures()
    {
        auto pictures = MetadataTestAccess::pendingIcons (*metadata);
        MetadataTestAccess::pendingIcons (*metadata).clear();
        MetadataTestAccess::pendingJson (*metadata).clear();
        return pictures;
    }

    /** Runs a finished download's callback as the cache's request thread does: on a thread of
        its own, holding the message-manager lock. Pumps the message loop until it has run. */
    static void completeDownload (const Metadata::Request& request)
    {
        std::atomic<bool> done { false };
        std::thread worker ([&]
                            {
                                const juce::MessageManagerLock lock;

                                if (lock.lockWasGained() && request.callback)
                                    request.callback();

                                done = true; });
        pumpMessagesUntil ([&]
                           { return done.load(); });
        worker.join();
    }

    static bool writeImage (const juce::File& file, const juce::Image& image, juce::ImageFileFormat& format)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && format.writeImageToStream (image, out);
    }

    static juce::Image makePicture (int width, int height, juce::Colour colour, juce::Image::PixelFormat format = juce::Image::ARGB)
    {
        juce::Image image (format, width, height, true);
        juce::Graphics g (image);
        g.fillAll (colour);
        return image;
    }

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<Metadata> metadata;
};

/** Counts the loader's notices per product. */
struct IconNoticeCounter : public GUI_IconLoader::Listener
{
    void iconLoaded (int productId) override { ++notices[productId]; }

    int count (int productId) const
    {
        const auto found = notices.find (productId);
        return found == notices.end() ? 0 : found->second;
    }

    std::map<int, int> notices;
};
} // namespace halvane::test
