#pragma once

#include "JsonFile.h"

#include <string>

/*  Typed readers of a settings file: each looks its JSON pointer up with getJsonPointer and converts
    the result the way juce::var converts (a stored text reads as its number, a number as its text);
    the default comes back when nothing is stored at the pointer. They only read: writers call
    setJsonPointer (or setSettingString) and then save the file.
*/

/** The value at the pointer as text. */
juce::String getSettingAsString (const Sorvan::JsonFile& settings, const juce::String& key, const juce::String& fallback);

/** The value at the pointer as text, stored in result. */
void getSettingAsString (const Sorvan::JsonFile& settings, juce::String& result, const juce::String& key, const juce::String& fallback);

/** The value at the pointer as a bool: a non-zero number, or a text the framework reads as true. */
bool getSettingBool (const Sorvan::JsonFile& settings, const char* key, bool fallback);

/** The value at the pointer as a 32-bit number. */
int getSettingInt (const Sorvan::JsonFile& settings, const juce::String& key, int fallback);

/** The value at the pointer as a 64-bit number. */
juce::int64 getSettingInt64 (const Sorvan::JsonFile& settings, const juce::String& key, juce::int64 fallback);

/** The value at the pointer as UTF-8 text. */
std::string getSettingString (const Sorvan::JsonFile& settings, const char* key, const char* fallback);

/** Stores the UTF-8 text at the pointer in the document, without saving the file. */
void setSettingString (Sorvan::JsonFile& settings, const char* key, const std::string& value);
