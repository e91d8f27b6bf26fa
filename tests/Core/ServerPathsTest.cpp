// The guard for paths from server data: what stays inside its root and what is refused.

#include "ServerPaths.h"

#include <gtest/gtest.h>

namespace
{
struct GuardCase
{
    const char* root;
    const char* expanded;
    const char* expected; // "" when refused
};

const GuardCase guardCases[] = {
    { "/lib", "/lib/Presets/a.fxp", "/lib/Presets/a.fxp" },
    { "/lib/", "/lib/a.mvs", "/lib/a.mvs" },
    { "/lib", "/lib//Samples///a.mvs", "/lib/Samples/a.mvs" },
    { "/", "/etc/x", "/etc/x" },
    { "/lib", "/lib/../etc/passwd", "" },
    { "/lib", "/lib/Presets/../../etc/passwd", "" },
    { "/lib", "/lib/Presets/..", "" },
    { "/lib", "/lib/./a", "" },
    { "/lib", "/lib/~/a", "" },
    { "/lib", "/lib/~root/a", "" },
    { "/lib", "/lib/a\\..\\..\\b", "" },
    { "/lib", "/lib/a\nb", "" },
    { "/lib", "/lib", "" }, // the root itself is no file of it
    { "/lib", "/lib/", "" },
    { "/lib", "/library/a", "" }, // a sibling that only shares the beginning
    { "/lib", "/etc/passwd", "" },
    { "", "/a", "" },
    { "", "a", "" },
    { "lib", "lib/a", "" },
    { "~/lib", "~/lib/a", "" },
    // The result takes the root as the framework spells it; names are judged byte by byte.
    { "/a//lib", "/a//lib/p.wav", "/a/lib/p.wav" },
    { "/a/./lib/", "/a/./lib/p.wav", "/a/lib/p.wav" },
    { "/a/lib/..", "/a/lib/../p.wav", "/a/p.wav" },
    { "/a/lib/.", "/a/lib/./p.wav", "/a/lib/p.wav" },
    { "/lib", "/lib/Ünïcode/ä\xe2\x80\xaf" "b.wav", "/lib/Ünïcode/ä\xe2\x80\xaf" "b.wav" },
    { "/lib", "/lib/a\x7f", "" },
    { "/lib", "/lib/a\x1f/b", "" },
    { "/lib", "/lib/a\\b", "" },
    { "/lib", "/lib/a/~", "" },
};
} // namespace

TEST (ServerPaths, OnlyPathsStrictlyInsideTheirRootPass)
{
    for (auto& c : guardCases)
        EXPECT_EQ (Sorvan::resolveServerPath (juce::String::fromUTF8 (c.root), juce::String::fromUTF8 (c.expanded)), juce::String::fromUTF8 (c.expected))
            << "root \"" << c.root << "\", path \"" << c.expanded << "\"";
}

TEST (ServerPaths, LeadingPlaceholderIsTheTextUpToTheSecondDollar)
{
    const std::pair<const char*, const char*> cases[] = {
        { "$mirava$/Presets/a.fxp", "$mirava$" },
        { "$tmp$", "$tmp$" },
        { "C:/x/$mirava$/a", "" },
        { "$mirava", "" },
        { "$$/a", "" },
        { "", "" },
    };

    for (auto& [path, expected] : cases)
        EXPECT_EQ (Sorvan::getLeadingPlaceholder (path), juce::String (expected)) << path;
}
