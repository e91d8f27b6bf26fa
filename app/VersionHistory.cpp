/*
 * Fetches a product's version history text from the account server and shows it in a modal dialog,
 * or shows a connection error when the text is empty. The fetch blocks for up to timeLimitMs. The
 * Markdown style built here is shared by the shell's other Markdown dialogs.
 */
#include "VersionHistory.h"

#include "AppConstants.h"

#include <CurlRequests.h>
#include <Logging.h>
#include <LookAndFeelBase.h>
#include <ModalDialog.h>

#include <memory>

namespace VersionHistory
{
juce::String fetch (const juce::String& accountUrl, const juce::String& family, const juce::String& version)
{
    const auto url = juce::URL (accountUrl + "/version/").withParameter ("family", family).withParameter ("version", version);

    bool tooLong = false;
    // The tooLong flag only adds a log line; the function returns whatever text downloadAsString
    // gave.
    auto text = Sorvan::downloadAsString (url, true, timeLimitMs, maxReplyBytes, &tooLong);

    if (tooLong)
        Sorvan::Logging::logMessage ("Version history of " + family + " " + version + ": the reply is longer than " + juce::String (maxReplyBytes) + " bytes",
                                     Sorvan::LogLevel::error);

    return text;
}

Sorvan::MarkdownViewerComponent::Style makeDialogTextStyle (const juce::Component& component, juce::Colour headingTint)
{
    Sorvan::MarkdownViewerComponent::Style style;
    style.bodyColour = juce::Colours::white;
    style.heading1Colour = juce::Colour (0xff57c6f6);
    // Only the second-level headings and the rules follow the tint; the first-level headings keep
    // a fixed colour.
    style.heading2Colour = headingTint.withAlpha (0.7f);
    style.heading3Colour = juce::Colours::white;
    style.ruleColour = headingTint.withAlpha (0.5f);
    style.font = Sorvan::getFontWithHeight (component, 16.0f);
    style.bodyHeight = 18.0f;
    style.heading1Height = 30.0f;
    style.heading2Height = 16.0f;
    style.heading3Height = 16.0f;
    style.heading1Before = 0;
    style.heading2Before = 0;
    style.heading3Before = 5;
    style.heading1After = 0;
    style.heading2After = 10;
    style.heading3After = 5;
    style.lineSpacing = 0.0f;
    style.cornerRadius = 8.0f;
    return style;
}

void show (juce::Component& over, const juce::String& markdown, juce::Colour headingTint)
{
    auto dialog = std::make_shared<Sorvan::ModalDialog>();
    dialog->setButtonHeight (35);
    dialog->buttonRowInset = 36;

    if (markdown.isEmpty())
    {
        dialog->setContent ("Error", "Can not connect to *" + juce::String (webDomain) + "*.", { "OK" }, nullptr);
        dialog->border = juce::BorderSize<int> (120, 80, 36, 80);
    }
    else
    {
        dialog->setContent ("Version History", {}, { "OK" }, nullptr);
        dialog->border = juce::BorderSize<int> (90, 50, 50, 50);

        auto viewer = std::make_unique<Sorvan::MarkdownViewerComponent>();
        // The viewer is 400 px smaller than the parent in each direction; for example, a 1200 ×
        // 900 parent gives 800 × 500. The jmax calls keep the size at 0 when the parent is under
        // 400 px.
        viewer->setSize (juce::jmax (0, over.getWidth() - 400), juce::jmax (0, over.getHeight() - 400));
        viewer->setStyle (makeDialogTextStyle (over, headingTint));
        viewer->setMarkdown (markdown);

        // The raw pointer is taken before release() gives up the unique_ptr's hold, so onLayout
        // can still resize the viewer.
        auto* shownViewer = viewer.get();
        dialog->clearComponents();
        dialog->addComponent (viewer.release(), false);
        dialog->addSpacer (5);

        // If the parent component is deleted while the dialog is shown, the SafePointer becomes
        // null and layout stops resizing the viewer.
        juce::Component::SafePointer<juce::Component> parent (&over);
        dialog->onLayout = [shownViewer, parent]
        {
            if (parent != nullptr)
                shownViewer->setSize (juce::jmax (0, parent->getWidth() - 400), juce::jmax (0, parent->getHeight() - 400));
        };
    }

    // The callback holds a shared_ptr to the dialog, which keeps it alive while it is shown; the
    // OK press then hides it.
    dialog->show (over, [dialog] (int)
                  { dialog->setVisible (false); });
}
} // namespace VersionHistory
