#include "GUI_ContentArea.h"

GUI_ContentArea::GUI_ContentArea (ProductManager&, ProgressFormatter&, Controller&, Metadata&, const juce::String& familyName)
    : family (familyName)
{
    setTitle (family.isEmpty() ? juce::String ("Downloads") : family);
}
