#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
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

    /** The text to cache for the reply: object as JSON, its "last_modification" set to the
        given stamp unless that is empty. Where the reply was read the quick way it is the
        reply's own text without its "urls" member, which spares writing out a list of a
        hundred thousand files again; otherwise the object written out. */
    juce::String getCacheText (const std::string& modification) const;

    /** Reads the reply. The text is taken by value so that a caller handing it over for good
        (a temporary, or std::move) has its memory freed before the object is built from the rest.
        A text that fails the JSON check of the replies is refused, with a log line naming it as
        what says. */
    static FileListText read (juce::String json, const juce::String& what = "file list");

private:
    static juce::var withModification (const juce::var& object, const std::string& modification);

    juce::String cacheText; // the reply's text without "urls"; empty when read otherwise
    std::optional<std::pair<size_t, size_t>> modificationValue; // its bytes in cacheText
};
