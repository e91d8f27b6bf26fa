#pragma once

#include <MarkdownViewerComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>

/*  The version history of a product or of the application, asked of the account server and
    shown as Markdown in a dialog of its own; and the text style the shell's Markdown dialogs
    share (agreement, licences, version history).
*/
namespace VersionHistory
{
/** The limit on the whole request, connecting and body: the request blocks the message thread,
    so a server that trickles its answer must not hold the window longer. */
inline constexpr int timeLimitMs = 10000;

/** The longest answer taken: the text is laid out on the message thread, so a longer one is
    refused rather than holding the window. */
inline constexpr int maxReplyBytes = 1024 * 1024;

/** POSTs "family" and "version" to the account server's "/version/" and returns the answer;
    "" when there is none (no connection, a failed or cut-off request, an empty body) or it is
    longer than maxReplyBytes (logged). Blocks. */
juce::String fetch (const juce::String& accountUrl, const juce::String& family, const juce::String& version);

/** A dialog of its own over the component: the Markdown text with an "OK" button, or, for an
    empty text, "Can not connect to" the maker's web domain. Either dialog is released once
    its button was pressed. */
void show (juce::Component& over, const juce::String& markdown, juce::Colour headingTint);

/** The dialogs' Markdown style; headingTint colours the second-level headings (at 70 %) and the
    rules (at 50 %). */
Sorvan::MarkdownViewerComponent::Style makeDialogTextStyle (const juce::Component& component, juce::Colour headingTint);
} // namespace VersionHistory
