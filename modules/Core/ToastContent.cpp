/*
 * Builds a notification record sized by its template: the constructor asks getNumTextLines for its
 * line count, which is one to three, or 0 for any other type.
 */
#include "ToastContent.h"

namespace WinToastLib
{
ToastContent::ToastContent (int templateType)
    : textFields ((size_t) getNumTextLines (templateType))
    , type (templateType)
{
}

int ToastContent::getNumTextLines (int templateType)
{
    switch (templateType)
    {
        case ImageAndText01:
        case Text01:
            return 1;

        case ImageAndText02:
        case ImageAndText03:
        case Text02:
        case Text03:
            return 2;

        case ImageAndText04:
        case Text04:
            return 3;

        default:
            return 0;
    }
}
} // namespace WinToastLib
