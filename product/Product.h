#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/*  The records that product management rests on: a product as the catalogue describes it, its
    file list, and the local record that carries its install state and progress.

    Colours are ARGB numbers: product management builds without the graphics module, and the
    screens make their colours from these.
*/
namespace product
{
/** Opaque grey: the colour of a product whose catalogue entry names none. */
inline constexpr juce::uint32 defaultPrimaryColour = 0xff505254;

/** One product exactly as the catalogue lists it. Built by the catalogue reader, then moved into
    its Instance; never changed afterwards. Fields are named after the catalogue keys. */
struct Info
{
    int PRODUCT_ID = 0;
    std::string FAMILY;   // family key, upper case (MIRAVA)
    std::string CATEGORY; // "main" or "exp"
    std::string FAMILY_NAME;
    juce::String DISPLAY_NAME; // "_" already replaced by a no-break space
    juce::String DISPLAY_NAME_SHORT;
    std::string VERSION = "0.0.0";
    std::string MIN_WIN; // lowest Windows version; empty: no limit
    bool HAS_VST2 = false;
    bool HAS_VST3 = false;
    bool HAS_AU = false;
    bool HAS_AAX = false;
    bool HAS_CLAP = false;
    bool IN_DEVELOPMENT = false;
    bool FREE = false;
    std::string LOGO;
    juce::uint32 PRIMARY_COLOR = defaultPrimaryColour; // ARGB, always opaque
    std::string LAST_MODIFICATION; // the server's change stamp, compared as opaque text
    std::string PAYMENT_DATE;
    std::string RELEASEDATE;
    std::string HALVANE_LOGO;
    std::string HALVANE_SCREENSHOT;
    std::string HALVANE_DESCRIPTION;
    std::vector<int> HALVANE_REQUIREMENTS;
    std::vector<int> HALVANE_PARENTS;
};

/** Byte counts from disk or server added without overflow: a sparse file on tmpfs holds
    exabytes, and a list may say anything. A sum beyond what int64 holds stays at that limit. */
juce::int64 addSizes (juce::int64 a, juce::int64 b) noexcept;

/** A wide sum of byte counts as an int64, held at the nearest end of its range. */
juce::int64 saturate (__int128 bytes) noexcept;

/** The part of a byte count that a fraction stands for, truncated towards zero. A fraction
    beyond 0 to 1, or none at all (a state file may hold anything), counts as its nearest end. */
juce::int64 partOfSize (juce::int64 size, double fraction) noexcept;

/** True when the purchase date lies fewer than 31 days before now (the date taken at local
    midnight); false for a missing or malformed date. The pages mark such products "NEW". */
bool isNewProduct (const Info& info, juce::Time now);

/** One entry of a file list. The first four fields never change after parsing; the others are
    written in place by the verification and download jobs while other threads read the list,
    so they are atomic. */
struct File
{
    File() = default;
    File (std::string fileName, juce::int64 fileSize, juce::int64 fileCrc32c, juce::int64 fileMtime)
        : name (std::move (fileName)), size (fileSize), crc32c (fileCrc32c), mtime (fileMtime) {}

    File (const File& other)
        : name (other.name), size (other.size), crc32c (other.crc32c), mtime (other.mtime),
          presentBytes (other.presentBytes.load()), verified (other.verified.load()),
          downloadedBytes (other.downloadedBytes.load()), batch (other.batch.load()) {}

    File& operator= (const File&) = delete;

    std::string name;        // "/"-separated, normally beginning with a placeholder
    juce::int64 size = 0;
    juce::int64 crc32c = 0;  // only the low 32 bits count
    juce::int64 mtime = 0;   // ms since 1970 UTC; 0 when the list gives none

    // Written in place inside a published (const) list.
    mutable std::atomic<juce::int64> presentBytes { 0 };
    mutable std::atomic<bool> verified { false };

    /** Bytes received for the file by the running transfer, and the download batch it was
        queued in (0 for none). Changed only through its list, which keeps their sums. */
    juce::int64 getDownloadedBytes() const noexcept { return downloadedBytes.load(); }
    int getBatch() const noexcept { return batch.load(); }

private:
    friend struct FileList;
    mutable std::atomic<juce::int64> downloadedBytes { 0 };
    mutable std::atomic<int> batch { 0 };
};

/** Sizes and received bytes of a set of files, and how many there are and have arrived whole,
    kept wider than any figure read out of them: taking a file's share away again leaves exactly
    what was there before, whatever the sizes. */
struct RunningSums
{
    __int128 bytesTotal = 0, bytesDone = 0;
    int files = 0, filesDone = 0;

    /** Adds (sign 1) or takes away (sign -1) the other sums. */
    void add (const RunningSums& other, int sign) noexcept;
};

/** What the batches of every file list that is a product's own come to together, kept as the
    lists change, so that the download queue's figures cost the same however many products it
    holds. Any thread. */
class BatchLedger
{
public:
    /** Adds (sign 1) or takes away (sign -1) sums of files of that batch mark (not 0). */
    void add (int batch, const RunningSums& sums, int sign);

    /** The files marked with that batch. */
    RunningSums read (int batch) const;

private:
    mutable std::mutex lock;
    std::map<int, RunningSums> byBatch;
};

/** One product's file list; immutable once published (apart from the run-time fields of its
    entries). */
struct FileList
{
    FileList() = default;
    FileList (const FileList&) = delete;
    FileList& operator= (const FileList&) = delete;

    /** The empty list a product holds until a list of it has been read: no list, where an
        empty one read says the product has nothing to install. */
    static std::shared_ptr<const FileList> makeStandIn();

    std::deque<File> files;
    std::unordered_map<int, std::string> urls; // download URL by CRC-32C as a signed 32-bit number
    juce::int64 totalLength = 0;
    bool isStandIn = false; // true only for a list of makeStandIn

    /** Sizes and received bytes summed over a set of files, and how many of them there are and
        have arrived whole (received bytes equal to the size). */
    struct Sums
    {
        juce::int64 bytesTotal = 0;
        juce::int64 bytesDone = 0;
        int files = 0;
        int filesDone = 0;
    };

    /** Set one file's received bytes or batch mark (the file must be one of this list's). The
        sums follow each change, so that progress costs the same on a list of any length. Any
        thread. */
    void setDownloadedBytes (const File& file, juce::int64 bytes) const;
    void setBatch (const File& file, int batch) const;

    /** Over every file of the list, and over the files marked with one batch. The first call
        on a list walks it once; every later one takes constant time. Any thread. */
    Sums getDownloadSums() const;
    Sums getBatchSums (int batch) const;

    /** From now on the list's batches also count in the ledger, in place of the one they
        counted in before (none: they count nowhere else): the list became, or stopped being, a
        product's own. Any thread; constant time once the sums were read. */
    void countBatchesIn (std::shared_ptr<BatchLedger> ledger) const;

    /** The sums read out, each held at the nearest end of its range. */
    static Sums readOut (const RunningSums& sums) noexcept;

private:
    void prepareSums() const;
    void count (const File& file, int sign) const;

    // Guards the sums, and keeps each file's two fields in step with them.
    mutable std::mutex sumsLock;
    mutable bool sumsReady = false;
    mutable RunningSums allFiles;
    mutable std::map<int, RunningSums> byBatch; // by batch mark; files of mark 0 are in no batch
    mutable std::shared_ptr<BatchLedger> ledger;
};

/** The local record of one product, owned by the product manager's registry. Jobs write the
    atomic fields from their threads; everything else changes on the message thread. */
struct Instance
{
    enum ProdState
    {
        unknown = 0,
        notAvailable = 1,
        notInstalled = 2,
        installed = 3,
        outdated = 4,
        incompatible = 5
    };

    enum ProdAction
    {
        idle = 0,
        queued = 1,
        downloading = 2,
        verifying = 3,
        deleting = 4
    };

    Instance() = default;

    bool isIdle() const noexcept { return action.load() == idle; }

    std::atomic<int> state { unknown };
    std::atomic<int> action { idle };
    bool visible = true;
    std::string verifiedAgainst; // LAST_MODIFICATION of the catalogue last verified against
    Info info;

    // Guards fileList; held only for a pointer copy or swap.
    juce::SpinLock fileListLock;
    std::shared_ptr<const FileList> fileList = FileList::makeStandIn();
    std::atomic<bool> fileListUpdating { false };

    std::atomic<double> completion { 0.0 };
    std::atomic<double> fileCompletion { 0.0 };
    // Progress of a verification, which sees the product through a const reference.
    mutable std::atomic<double> verifyProgress { 0.0 };
    mutable std::atomic<juce::int64> lastProgressMs { 0 };
    std::atomic<juce::int64> downloadedBytes { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Instance)
};
} // namespace product
