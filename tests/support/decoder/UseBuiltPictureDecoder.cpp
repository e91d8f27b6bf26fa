// Linked into the test binaries that show pictures: they run from the tests' folder, so the
// decoder beside the program is named to them.

#include <PictureDecoder.h>

namespace
{
[[maybe_unused]] const bool decoderNamed = []
{
    Sorvan::setPictureDecoderProgram (juce::File (HALVANE_PICTURE_DECODER));
    return true;
}();
} // namespace
