#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace Sorvan
{
/** A JSON settings document bound to one file: loaded when the file is set, kept in `data` and
    written back as a whole by save.

    One thread at a time uses an instance. reload and save each hold the file's ScopedPathLock; a
    caller that reads, changes and saves a file that other threads also rewrite holds a
    ScopedPathLock of its own around the whole sequence.
*/
class JsonFile
{
public:
    /** Binds the file at this path and loads it. */
    explicit JsonFile (const juce::String& path);

    /** Binds the file and loads it. */
    explicit JsonFile (const juce::File& fileToUse);

    virtual ~JsonFile();

    /** Binds another file and loads it. */
    virtual void setFile (const juce::File& newFile);

    /** Replaces the document with the file's contents; a missing, unreadable or malformed file,
        or one whose top level is neither an object nor an array, gives an empty object. */
    virtual void reload();

    /** Writes the document to the file (creating it and its folders when missing); false when no
        file is set, the document is neither an object nor an array, or writing fails. */
    virtual bool save();

    /** Empties the document; the file is unchanged until the next save. */
    virtual void clear();

    /** The bound file; juce::File() when none is set. */
    juce::File file;

    /** The document: always an object, or an array when the file's top level is one. */
    juce::var data;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonFile)
};
} // namespace Sorvan

/** Stores the value at the JSON pointer inside the root, creating missing members on the way as
    objects. False, with the tree unchanged, for an empty pointer or one without the leading "/",
    an empty token ("/", "/a/", "/a//b"; logged), a step through a value that is neither an object
    nor an array, and an array index out of range or invalid ("-" or the size appends).
*/
bool setJsonPointer (juce::var& root, juce::String pointer, const juce::var& value);

/** The value at the JSON pointer, sharing any object or array with the tree; the fallback when the
    pointer is empty or leads nowhere, a void var when it does not begin with "/". */
juce::var getJsonPointer (const juce::var& root, juce::String pointer, const juce::var& fallback);

/** The text without its line and block comments, so that hand-edited JSON files may carry them;
    strings (with their escapes) are kept whole. */
juce::String stripJsonComments (const juce::String& text);

/** Walks the elements of an array (key: the index) or the properties of an object (key: the
    name). Anything else has no elements. The walked var must outlive the iterator and not change
    its elements or properties during the walk.

    for (auto it = VarIterator::begin (v); it != VarIterator::end (v); ++it)
        { auto [key, value] = *it; ... }
*/
class VarIterator
{
public:
    static VarIterator begin (const juce::var& target);
    static VarIterator end (const juce::var& target);

    bool operator!= (const VarIterator& other) const;
    std::pair<juce::var, juce::var> operator*() const;
    VarIterator& operator++();

private:
    const juce::var* target = nullptr;
    int index = 0;
    const juce::NamedValueSet::NamedValue* property = nullptr;
};
