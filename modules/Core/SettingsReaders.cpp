/*
 * Typed readers and one writer over a settings document: each reader passes the document's data,
 * its JSON pointer and the fallback to getJsonPointer and converts the var it gets back with the
 * var's own cast. setSettingString stores through setJsonPointer and leaves saving to the caller.
 */
#include "SettingsReaders.h"

// Keys given as C strings are UTF-8 (they may carry product names).

juce::String getSettingAsString (const Sorvan::JsonFile& settings, const juce::String& key, const juce::String& fallback)
{
    return getJsonPointer (settings.data, key, fallback).toString();
}

void getSettingAsString (const Sorvan::JsonFile& settings, juce::String& result, const juce::String& key, const juce::String& fallback)
{
    // Delegates to the returning overload, so both forms give the same text for the same key.
    result = getSettingAsString (settings, key, fallback);
}

bool getSettingBool (const Sorvan::JsonFile& settings, const char* key, bool fallback)
{
    return (bool) getJsonPointer (settings.data, juce::String::fromUTF8 (key), fallback);
}

int getSettingInt (const Sorvan::JsonFile& settings, const juce::String& key, int fallback)
{
    return (int) getJsonPointer (settings.data, key, fallback);
}

juce::int64 getSettingInt64 (const Sorvan::JsonFile& settings, const juce::String& key, juce::int64 fallback)
{
    return (juce::int64) getJsonPointer (settings.data, key, fallback);
}

std::string getSettingString (const Sorvan::JsonFile& settings, const char* key, const char* fallback)
{
    // The fallback travels as a juce::String, and the result comes back as UTF-8 bytes.
    return getJsonPointer (settings.data, juce::String::fromUTF8 (key), juce::String::fromUTF8 (fallback)).toString().toStdString();
}

void setSettingString (Sorvan::JsonFile& settings, const char* key, const std::string& value)
{
    setJsonPointer (settings.data, juce::String::fromUTF8 (key), juce::String::fromUTF8 (value.data(), (int) value.size()));
}
