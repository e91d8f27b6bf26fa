#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** A file-list reply read in time that grows with its length.

    The framework's JSON reader adds an object's members one at a time, each after a search for
    a member of the same name, so an object of n members costs n² steps: the "urls" object of a
    product of 100,000 files took seconds. Here the "urls" member is read member by member and
    the rest of the reply (its "files" array is cheap) by the framework.
*/
struct FileListText
{
    /** The reply's object without its "urls" member; void when the text is no JSON object. */
    juce::var object;

    /** The members of "urls" in the order of the text (a name given twice: the later value
        counts), values as text. */
    std::vector<std::pair<juce::String, juce::String>> urls;

    static FileListText read (const juce::String& json);
};
