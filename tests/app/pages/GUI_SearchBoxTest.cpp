/*
 * Checks that the search box's clear button appears only while the field holds text, and that each
 * edit reaches onTextChanged in order, including the one the clear button makes. A second case
 * leaves onTextChanged unset and still expects the button to show.
 */
#include "pages/GUI_SearchBox.h"

#include <MessagePump.h>

#include <gtest/gtest.h>

using halvane::test::pumpMessagesUntil;

TEST (SearchBox, ClearButtonShowsWithTextAndEveryChangeReachesThePage)
{
    GUI_SearchBox box;
    // In a 472-wide box, the clear button's expected x of 432 leaves 20 pixels between its 20-wide
    // bounds and the right edge.
    box.setBounds (0, 54, 472, 47);
    juce::StringArray reported;
    box.onTextChanged = [&reported] (const juce::String& text)
    { reported.add (text); };

    EXPECT_FALSE (box.clearButton.isVisible());
    EXPECT_EQ (box.clearButton.getBounds(), juce::Rectangle<int> (432, 15, 20, 20));

    box.editor.setText ("bass", true);
    // The report comes through the message loop, so each step pumps until the count grows before
    // reading it. A timeout fails here instead of reading a missing entry.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return reported.size() == 1; }));
    EXPECT_EQ (reported[0], "bass");
    EXPECT_TRUE (box.clearButton.isVisible());

    box.editor.setText ("bass 2", true);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return reported.size() == 2; }));
    EXPECT_EQ (reported[1], "bass 2");

    // The clear button empties the field with a change the page hears.
    box.clearButton.onClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return reported.size() == 3; }));
    EXPECT_EQ (reported[2], "");
    EXPECT_EQ (box.editor.getText(), "");
    EXPECT_FALSE (box.clearButton.isVisible());

    // Deleting the text by hand hides it as well.
    box.editor.setText ("x", true);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return reported.size() == 4; }));
    box.editor.setText ({}, true);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return reported.size() == 5; }));
    EXPECT_FALSE (box.clearButton.isVisible());
}

TEST (SearchBox, WorksWithoutAPageListening)
{
    GUI_SearchBox box;
    // No onTextChanged is set, so the edit must still show the clear button when nothing listens.
    box.editor.setText ("bass", true);
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return box.clearButton.isVisible(); }));
}
