#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace WinToastLib
{
/** What one notification shows: its template and its lines of text. The first line is the
    notification's summary, the others form its body.
*/
struct ToastContent
{
    /** The templates, numbered as the notification templates of other platforms. */
    enum TemplateType
    {
        ImageAndText01 = 0,
        ImageAndText02 = 1,
        ImageAndText03 = 2,
        ImageAndText04 = 3,
        Text01 = 4,
        Text02 = 5,
        Text03 = 6,
        Text04 = 7
    };

    /** An empty record with as many empty lines as the template has; a type outside the table
        gets none, and showing it fails. */
    explicit ToastContent (int templateType);

    /** The number of text lines of a template; 0 for a type outside the table. */
    static int getNumTextLines (int templateType);

    std::vector<juce::String> textFields;
    int type = Text02;
};
} // namespace WinToastLib
