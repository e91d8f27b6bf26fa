#include "GUI_SettingsFrame.h"

GUI_SettingsFrame::GUI_SettingsFrame (Sorvan::JsonFile&, Controller&, ProductManager&)
{
    setTitle ("Settings");
}
