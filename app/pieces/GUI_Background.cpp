#include "GUI_Background.h"

GUI_Background::GUI_Background()
{
    setInterceptsMouseClicks (false, false);
}
