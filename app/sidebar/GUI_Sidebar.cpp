#include "GUI_Sidebar.h"

#include "look/Palette.h"

GUI_Sidebar::GUI_Sidebar (Sorvan::JsonFile&, ProductManager&, ProgressFormatter&, std::function<void (int)> onPageSelected)
    : onSelect (std::move (onPageSelected))
{
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    g.fillAll (Palette::sidebar);
}
