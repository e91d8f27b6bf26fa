#include "JsonFile.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "ReplyReader.h"

#include <string>

namespace
{
struct PointerStep
{
    juce::String token; // unescaped
    juce::String rest;  // begins with "/", or empty at the last step
};

// The pointer must begin with "/".
PointerStep splitPointer (const juce::String& pointer)
{
    const auto next = pointer.indexOfChar (1, '/');
    auto token = next < 0 ? pointer.substring (1) : pointer.substring (1, next);

    // "~1" first, so that "~01" stands for "~1" and not for "/".
    return { token.replace ("~1", "/").replace ("~0", "~"),
             next < 0 ? juce::String() : pointer.substring (next) };
}

// juce::Identifier asserts on an empty text; its default value is the empty name.
juce::Identifier propertyName (const juce::String& token)
{
    return token.isEmpty() ? juce::Identifier() : juce::Identifier (token);
}

// An index that is never in range when the token is invalid.
int arrayIndex (const juce::String& token, int size)
{
    if (token == "-")
        return size;

    if (token == "0")
        return 0;

    // No leading zeros, so that one element has one spelling.
    if (token.startsWithChar ('0'))
        return -1;

    return token.getIntValue();
}
} // namespace

namespace Sorvan
{
JsonFile::JsonFile (const juce::String& path)
    : JsonFile (juce::File (path))
{
}

JsonFile::JsonFile (const juce::File& fileToUse)
{
    setFile (fileToUse);
}

JsonFile::~JsonFile() = default;

void JsonFile::setFile (const juce::File& newFile)
{
    file = newFile;
    reload();
}

void JsonFile::reload()
{
    data = new juce::DynamicObject();

    if (file.getFullPathName().isEmpty())
        return;

    juce::String text;

    {
        const ScopedPathLock pathLock (file);

        if (! file.existsAsFile())
            return;

        text = file.loadFileAsString();
    }

    // Text that does not parse, or a plain value, leaves the empty object that the next save writes.
    auto parsed = parseJsonOrRefuse (stripJsonComments (text), "settings file " + file.getFullPathName());

    if (parsed.isObject())
        data = parsed;
}

bool JsonFile::save()
{
    if (file.getFullPathName().isEmpty() || ! data.isObject())
        return false;

    const ScopedPathLock pathLock (file);

    // Makes the missing parent folders; a failure shows up in the write below.
    file.create();

    return overwriteFileWithText (file, juce::JSON::toString (data, false, 15), false, false, nullptr);
}

void JsonFile::clear()
{
    data = new juce::DynamicObject();
}
} // namespace Sorvan

bool setJsonPointer (juce::var& root, juce::String pointer, const juce::var& value)
{
    if (! pointer.startsWithChar ('/'))
        return false;

    // A property with an empty name is JSON that the framework's parser rejects: the file would
    // load as empty next time, and the save after that would lose every setting. Checked before
    // the walk, so no member is made on the way.
    if (pointer.endsWithChar ('/') || pointer.contains ("//"))
    {
        Sorvan::Logging::logMessage ("Refused a JSON pointer with an empty token: " + pointer, Sorvan::LogLevel::warning);
        return false;
    }

    // Objects and arrays are shared by copies of a var, so changes made through `current` land
    // in the tree under root.
    juce::var current = root;

    for (;;)
    {
        const auto step = splitPointer (pointer);

        if (auto* object = current.getDynamicObject())
        {
            const auto name = propertyName (step.token);

            if (step.rest.isEmpty())
            {
                object->setProperty (name, value);
                return true;
            }

            auto child = object->getProperty (name);

            // From a new empty object the rest of the walk cannot fail, so a failing write never
            // leaves a member behind.
            if (child.isVoid())
            {
                child = new juce::DynamicObject();
                object->setProperty (name, child);
            }

            current = child;
        }
        else if (auto* array = current.getArray())
        {
            const auto size = array->size();
            const auto index = arrayIndex (step.token, size);

            if (step.rest.isEmpty())
            {
                if (index >= 0 && index < size)
                    array->set (index, value);
                else if (index == size)
                    array->add (value);
                else
                    return false;

                return true;
            }

            if (index < 0 || index >= size)
                return false;

            current = array->getReference (index);
        }
        else
        {
            return false;
        }

        pointer = step.rest;
    }
}

juce::var getJsonPointer (const juce::var& root, juce::String pointer, const juce::var& fallback)
{
    if (pointer.isEmpty())
        return fallback;

    if (! pointer.startsWithChar ('/'))
        return {};

    juce::var current = root;

    for (;;)
    {
        const auto step = splitPointer (pointer);

        if (auto* object = current.getDynamicObject())
        {
            const auto name = propertyName (step.token);

            if (step.rest.isEmpty())
                return object->hasProperty (name) ? object->getProperty (name) : fallback;

            current = object->getProperty (name);
        }
        else if (auto* array = current.getArray())
        {
            const auto index = arrayIndex (step.token, array->size());
            const auto inRange = index >= 0 && index < array->size();

            if (step.rest.isEmpty())
                return inRange ? array->getReference (index) : fallback;

            current = inRange ? array->getReference (index) : juce::var();
        }
        else
        {
            return fallback;
        }

        pointer = step.rest;
    }
}

juce::String stripJsonComments (const juce::String& text)
{
    if (! text.contains ("//") && ! text.contains ("/*"))
        return text;

    const auto* bytes = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();

    std::string result;
    result.reserve (numBytes);

    enum class State
    {
        normal,
        inString,
        lineComment,
        blockComment
    };

    auto state = State::normal;
    auto escaped = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = bytes[i];
        const auto next = i + 1 < numBytes ? bytes[i + 1] : '\0';

        switch (state)
        {
            case State::normal:
                if (c == '"')
                {
                    result += c;
                    state = State::inString;
                    escaped = false;
                }
                else if (c == '/' && next == '/')
                {
                    state = State::lineComment;
                    ++i;
                }
                else if (c == '/' && next == '*')
                {
                    state = State::blockComment;
                    ++i;
                }
                else
                {
                    result += c;
                }
                break;

            case State::inString:
                result += c;

                // Of two backslashes in a row the second escapes nothing.
                if (c == '"' && ! escaped)
                    state = State::normal;
                else
                    escaped = c == '\\' && ! escaped;
                break;

            case State::lineComment:
                // A carriage return goes with the comment: the line ends in a bare line feed.
                if (c == '\n')
                {
                    result += c;
                    state = State::normal;
                }
                break;

            case State::blockComment:
                if (c == '*' && next == '/')
                {
                    state = State::normal;
                    ++i;
                }
                break;
        }
    }

    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

VarIterator VarIterator::begin (const juce::var& target)
{
    VarIterator it;
    it.target = &target;

    if (auto* object = target.getDynamicObject())
        it.property = object->getProperties().begin();

    return it;
}

VarIterator VarIterator::end (const juce::var& target)
{
    VarIterator it;
    it.target = &target;

    if (auto* array = target.getArray())
        it.index = array->size();
    else if (auto* object = target.getDynamicObject())
        it.property = object->getProperties().end();

    return it;
}

bool VarIterator::operator!= (const VarIterator& other) const
{
    return index != other.index || property != other.property;
}

std::pair<juce::var, juce::var> VarIterator::operator*() const
{
    if (target == nullptr)
        return {};

    if (auto* array = target->getArray())
        return { index, index >= 0 && index < array->size() ? array->getReference (index) : juce::var() };

    if (auto* object = target->getDynamicObject())
        if (property != nullptr && property != object->getProperties().end())
            return { property->name.toString(), property->value };

    return {};
}

VarIterator& VarIterator::operator++()
{
    if (target != nullptr && target->isArray())
        ++index;
    else if (property != nullptr)
        ++property;

    return *this;
}
