// The rows a product card reads for its state and activity.

#include "Product.h"
#include "StateDisplay.h"

#include <gtest/gtest.h>

using product::Instance;

TEST (StateDisplay, RowsOfTheCards)
{
    EXPECT_EQ (product::stateDisplayTable.size(), 6u);
    EXPECT_EQ (product::actionDisplayTable.size(), 5u);

    const auto& queued = product::getActionDisplay (Instance::queued);
    EXPECT_EQ (queued.buttonText, "unqueue");
    EXPECT_EQ (queued.buttonTextColour, 0xffff662au);
    EXPECT_EQ (queued.statusColour, 0xffff00bbu);

    const auto& installed = product::getStateDisplay (Instance::installed);
    EXPECT_EQ (installed.statusColour, 0xff00ff00u);
    EXPECT_TRUE (installed.canUninstall && installed.canVerify && ! installed.canDownload);

    const auto& outdated = product::getStateDisplay (Instance::outdated);
    EXPECT_EQ (outdated.buttonText, "update");
    EXPECT_TRUE (outdated.canDownload && outdated.canUninstall && outdated.canVerify);

    const auto& incompatible = product::getStateDisplay (Instance::incompatible);
    EXPECT_EQ (incompatible.buttonText, "not available");
    EXPECT_EQ (incompatible.buttonColour, 0xffffffffu);
}

// A damaged state file can restore any number: such a value reads the first row, never a missing one.
TEST (StateDisplay, ValuesWithoutARowShowAsTheFirst)
{
    for (int value : { -1, 6, 42 })
    {
        EXPECT_EQ (&product::getStateDisplay (value), &product::stateDisplayTable.at (0));
        EXPECT_EQ (&product::getActionDisplay (value), &product::actionDisplayTable.at (0));
    }

    EXPECT_EQ (product::getStateDisplay (0).buttonText, "unknown");
}
