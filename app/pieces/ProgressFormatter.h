#pragma once

#include <juce_core/juce_core.h>

class ProductManager;

/** The download speed and time texts. Stand-in: becomes the progress texts of the download
    progress issue; until then it only knows its product manager. */
class ProgressFormatter
{
public:
    explicit ProgressFormatter (ProductManager& manager);

    ProductManager& productManager;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressFormatter)
};
