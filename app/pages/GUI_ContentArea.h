#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;
class Metadata;
class ProductManager;
class ProgressFormatter;

/** One product page: a family's cards, or with an empty family name the download queue.
    Stand-in: becomes the product page of the product-page issue; until then an empty page that
    knows its family. */
class GUI_ContentArea : public juce::Component
{
public:
    GUI_ContentArea (ProductManager& manager, ProgressFormatter& formatter, Controller& controller, Metadata& metadata, const juce::String& familyName);

    const juce::String family;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
