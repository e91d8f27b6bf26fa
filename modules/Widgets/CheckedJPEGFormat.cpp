#include "CheckedJPEGFormat.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>

#include <jerror.h>
#include <jpeglib.h>

namespace Sorvan
{
namespace
{
static_assert (JUCE_LITTLE_ENDIAN, "the decoder writes the framework's pixel layout of a little-endian machine");

/** Everything one decode changes. It lives in the caller's frame, so nothing of it is lost when
    an error jumps back: the function with the jump point keeps no state of its own. */
struct JpegDecode
{
    explicit JpegDecode (const CheckedImageFormat::Bounds& boundsToKeep)
        : bounds (boundsToKeep)
    {
        // Zeroed, so that destroying works even when creating failed half way.
        std::memset (&info, 0, sizeof (info));
        std::memset (&errors, 0, sizeof (errors));
        std::memset (&progress, 0, sizeof (progress));
    }

    ~JpegDecode()
    {
        pixels.reset();
        jpeg_destroy_decompress (&info);
    }

    void makeImage()
    {
        image = juce::Image (juce::Image::RGB, (int) info.output_width, (int) info.output_height, false);
        pixels.emplace (image, juce::Image::BitmapData::writeOnly);
    }

    JSAMPROW rowPointer (JDIMENSION row) const { return pixels->getLinePointer ((int) row); }

    struct Errors
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        bool cutShort;
    };

    jpeg_decompress_struct info;
    Errors errors;
    jpeg_progress_mgr progress;
    const CheckedImageFormat::Bounds bounds;
    int scansCounted = 0;
    juce::int64 blocksPassed = 0;
    juce::Image image;
    std::optional<juce::Image::BitmapData> pixels;

    JUCE_DECLARE_NON_COPYABLE (JpegDecode)
};

JpegDecode::Errors& errorsOf (j_common_ptr info)
{
    return *reinterpret_cast<JpegDecode::Errors*> (info->err);
}

[[noreturn]] void jumpBack (j_common_ptr info)
{
    std::longjmp (errorsOf (info).jump, 1);
}

void noteWarning (j_common_ptr info, int level)
{
    // The source ends a file that stops early with a made-up end marker and this warning; the
    // rest of the picture would be grey.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        errorsOf (info).cutShort = true;
}

void stayQuiet (j_common_ptr) {}

/** The bytes of coefficients libjpeg keeps for the whole picture when a scan covers only part of
    it (a progressive picture, or one of a component a scan): every block of every component at
    the picture's full size, whatever size it is decoded at. 0 for a picture of one scan. */
juce::int64 wholePictureCoefficientBytes (const jpeg_decompress_struct& info)
{
    if (! info.progressive_mode && info.comps_in_scan >= info.num_components)
        return 0;

    const auto roundUp = [] (juce::int64 value, juce::int64 multiple)
    { return multiple > 0 ? (value + multiple - 1) / multiple * multiple : value; };

    juce::int64 total = 0;

    for (int i = 0; i < info.num_components; ++i)
    {
        const auto& component = info.comp_info[i];
        total += roundUp (component.width_in_blocks, component.h_samp_factor) * roundUp (component.height_in_blocks, component.v_samp_factor)
                 * (juce::int64) (DCTSIZE2 * sizeof (JCOEF));
    }

    return total;
}

/** The largest reduction libjpeg makes while it decodes (1/2, 1/4 or 1/8: at 1/8 only each
    block's mean is worked out) that still leaves at least the size shown; 1 for none. */
unsigned int scaleDenominator (const jpeg_decompress_struct& info, juce::Rectangle<int> shown)
{
    for (unsigned int denominator = 8; denominator > 1; denominator /= 2)
        if ((juce::int64) ((info.image_width + denominator - 1) / denominator) >= shown.getWidth()
            && (juce::int64) ((info.image_height + denominator - 1) / denominator) >= shown.getHeight())
            return denominator;

    return 1;
}

juce::int64 blocksOf (const jpeg_component_info& component)
{
    return (juce::int64) component.width_in_blocks * (juce::int64) component.height_in_blocks;
}

/** Called as libjpeg reads the scans of a picture of several: ends the decode once the scans
    have passed over more blocks than the bound allows for the picture. */
void limitScans (j_common_ptr common)
{
    const auto& info = *reinterpret_cast<j_decompress_ptr> (common);
    auto& decode = *static_cast<JpegDecode*> (info.client_data);

    if (info.progressive_mode && info.input_scan_number > CheckedJPEGFormat::largestScanCount)
        jumpBack (common);

    if (info.input_scan_number <= decode.scansCounted)
        return;

    decode.scansCounted = info.input_scan_number;
    juce::int64 pictureBlocks = 0;

    for (int i = 0; i < info.num_components; ++i)
        pictureBlocks += blocksOf (info.comp_info[i]);

    for (int i = 0; i < info.comps_in_scan; ++i)
        if (info.cur_comp_info[i] != nullptr)
            decode.blocksPassed += blocksOf (*info.cur_comp_info[i]);

    if (decode.blocksPassed > CheckedJPEGFormat::largestBlockPasses * pictureBlocks)
        jumpBack (common);
}

/** Runs libjpeg over the whole picture. Its errors end in jumpBack, which lands at the jump
    point here: between the jump point and any jump there are only libjpeg's frames, and this
    function keeps nothing in locals that it reads after a jump. */
bool decodeInto (JpegDecode& decode, const unsigned char* data, unsigned long size)
{
    auto& info = decode.info;

    if (setjmp (decode.errors.jump) != 0)
        return false;

    jpeg_create_decompress (&info);
    info.client_data = &decode;
    info.progress = &decode.progress;
    // What libjpeg sets aside for the whole picture fails beyond this, before it is taken.
    info.mem->max_memory_to_use = (long) CheckedImageFormat::largestDecoderMemory;
    jpeg_mem_src (&info, data, size);
    jpeg_read_header (&info, TRUE);

    const auto& bounds = decode.bounds;

    if (! CheckedImageFormat::fitsWithin (info.image_width, info.image_height, bounds.maxSide)
        || wholePictureCoefficientBytes (info) > CheckedImageFormat::largestDecoderMemory)
        return false;

    info.scale_num = 1;
    info.scale_denom = scaleDenominator (info, CheckedImageFormat::fittedSize ((int) info.image_width, (int) info.image_height, bounds.fitWidth, bounds.fitHeight));
    info.out_color_space = JCS_EXT_BGR; // the framework's RGB pixels; CMYK pictures fail here
    jpeg_start_decompress (&info);

    if (info.output_components != 3 || ! CheckedImageFormat::fitsWithin (info.output_width, info.output_height, bounds.maxSide))
        return false;

    decode.makeImage();

    while (info.output_scanline < info.output_height && ! decode.errors.cutShort)
    {
        auto row = decode.rowPointer (info.output_scanline);

        if (jpeg_read_scanlines (&info, &row, 1) != 1)
            return false;
    }

    if (decode.errors.cutShort)
        return false;

    jpeg_finish_decompress (&info);
    return ! decode.errors.cutShort;
}
} // namespace

bool CheckedJPEGFormat::canUnderstand (juce::InputStream& input)
{
    juce::uint8 start[3];
    return input.read (start, sizeof (start)) == (int) sizeof (start) && start[0] == 0xff && start[1] == 0xd8 && start[2] == 0xff;
}

bool CheckedJPEGFormat::usesFileExtension (const juce::File& possibleFile)
{
    return possibleFile.hasFileExtension ("jpeg;jpg");
}

juce::Image CheckedJPEGFormat::decodeImageWithin (juce::InputStream& input, const Bounds& bounds)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);

    if (data.isEmpty())
        return {};

    JpegDecode decode (bounds);
    decode.info.err = jpeg_std_error (&decode.errors.manager);
    decode.errors.manager.error_exit = jumpBack;
    decode.errors.manager.emit_message = noteWarning;
    decode.errors.manager.output_message = stayQuiet;
    decode.progress.progress_monitor = limitScans;

    if (! decodeInto (decode, static_cast<const unsigned char*> (data.getData()), (unsigned long) data.getSize()))
        return {};

    decode.pixels.reset();
    return decode.image;
}

bool CheckedJPEGFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream)
{
    juce::JPEGImageFormat writer;
    writer.setQuality (-1.0f);
    return writer.writeImageToStream (sourceImage, destStream);
}
} // namespace Sorvan
