#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

class Metadata;
class ProductManager;

/** Turns each product's catalogue picture into the six images a product card draws: the picture,
    a contrast-boosted copy for hovering, a tinted grey copy for products that are not on disk, a
    brighter grey copy for hovering those, and a blurred glow of the picture and of the grey copy.

    One loader per product page, shared by its cards. The metadata cache fetches the picture into
    the image cache; the loader has it read by the picture decoder's process, waiting on its own
    worker thread, makes the derived images on that thread and hands the finished set to the
    message thread, where it tells its listeners.
    Everything public belongs to the message thread.
*/
class GUI_IconLoader
{
public:
    /** A product's images; all null until the first load arrives, and all null again when the
        picture could not be read. */
    struct IconSet
    {
        bool requested = false;
        bool loaded = false;
        juce::Image plain;
        juce::Image contrast;
        juce::Image grey;
        juce::Image greyBright;
        juce::Image glow;
        juce::Image greyGlow;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The product's set was (re)loaded. Message thread. */
        virtual void iconLoaded (int /*productId*/) {}

        /** The product's picture was refused for the clock alone (the machine was busy): it is
            worth asking for again when next shown. Message thread. */
        virtual void iconTimedOut (int /*productId*/) {}
    };

    /** The side of the square a card draws its picture in, in logical pixels. */
    static constexpr int pictureSlot = 125;

    /** Pictures declaring more pixels than this a side are refused unread: a card shows at most
        a few hundred, and decoding costs time and memory by the pixels declared. */
    static constexpr int largestPictureSide = 2048;

    /** Both must outlive the loader. */
    GUI_IconLoader (ProductManager& productManager, Metadata& metadata);

    /** Ends the loads still queued or running and waits for them (a load waiting for the message
        thread gives up at once), so that no job outlives the loader's members. */
    ~GUI_IconLoader();

    /** The product's set, or one shared empty set when it was never requested; never inserts. */
    const IconSet& getIcons (int productId) const;

    /** Asks the metadata cache for the picture and the product's details, marks the set requested
        and queues a load from whatever the cache holds now; a newly downloaded picture queues a
        second load. */
    void loadIconAsync (int productId);

    /** A copy 120 pixels wider and higher than the image, the image fitted into its middle and
        blurred with radius 60. Any thread. */
    static juce::Image makeGlow (const juce::Image& image);

    /** The largest scale of the connected displays (1 without any). Message thread. */
    static float getHighestDisplayScale();

    /** The cached picture decoded, or rendered when it is SVG, and scaled down to what a card can
        show at the given pixel size, by the picture decoder's process; null when missing,
        unreadable or refused. Any thread but the message thread: it waits for the decoder, as
        long as job (when given) is not asked to exit. timedOut (when given) says whether a
        refusal was for the clock alone. */
    static juce::Image decodePicture (const juce::File& cacheFile, int slotPixels, juce::ThreadPoolJob* job, bool* timedOut = nullptr);

    /** The derived images of a decoded picture, in the order of IconSet; false when job was asked
        to exit before all were made. Any thread (job may be null). */
    static bool makeIconSet (const juce::Image& decoded, IconSet& set, juce::ThreadPoolJob* job);

    /** The cards of the page. */
    juce::ListenerList<Listener> listeners;

private:
    class LoadJob;
    friend class LoadJob;

    void addLoadJob (int productId, const juce::File& cacheFile);

    /** Decodes the cached picture and makes its set, then posts it to the message thread. Runs on
        the pool's thread and touches nothing of the loader or the registry there. */
    static void loadIcon (int productId, const juce::File& cacheFile, int slotPixels, juce::WeakReference<GUI_IconLoader> loader, juce::ThreadPoolJob& job);

    void iconSetArrived (int productId, IconSet set);

    /** The picture was refused for the clock alone (the machine was busy): the set may be
        requested again, and the cards hear of it. */
    void pictureTimedOut (int productId);

    ProductManager& productManager;
    Metadata& metadata;
    juce::ThreadPool pool;
    std::unordered_map<int, IconSet> icons;
    // Pixels of the card's picture square on the sharpest display, as last measured; read when a
    // job is queued, on the message thread or under its lock.
    int slotPixels = pictureSlot;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_IconLoader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_IconLoader)
};

/** Renders SVG text into a transparent ARGB image of the given size, fitted and centred, by the
    picture decoder's process; text that is not SVG, or a picture it refuses, leaves the image
    transparent (source names it in the log). Any thread but the message thread: it waits for the
    decoder, as long as job (when given) is not asked to exit. */
juce::Image svgToImage (const juce::String& svgText, int width, int height, juce::ThreadPoolJob* job, const juce::String& source = "SVG text");
