// A request refused for now is asked again once, the next time its component is shown (its page
// shown again, scrolled into view, or its owner says so), and never while it stays in view.

#include <AskAgainWhenShown.h>

#include <MessagePump.h>
#include <PageOnScreen.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
using halvane::test::deliverPostedMessages;

/** An item of 100 x 100 at the top of a page's view, whose refusals ask by counting. */
struct ShownItem
{
    // The 100 x 100 size places the item's edges where the in-view cases put the view: a view
    // position of 99 leaves one row showing and 100 leaves none.
    struct Item : juce::Component
    {
        Item() { setSize (100, 100); }
    } item;

    // Members are built in declaration order, so item exists before screen and retry are built on
    // it.
    halvane::test::PageOnScreen screen { item };
    int asks = 0;
    // The ask only counts, so each case compares how many asks it caused.
    Sorvan::AskAgainWhenShown retry { item, [this]
                                      { ++asks; } };
};
} // namespace

TEST (AskAgainWhenShownGui, ARefusalIsAskedAgainOnceWhenNextShownAndNeverWhileInView)
{
    const struct
    {
        const char* name;
        std::function<void (ShownItem&)> act;
        int asks;
    } cases[] = {
        { "remembered, while it stays in view, repainted and moved within the view", [] (ShownItem& s)
          {
        // While remembered and in view, repainting, moving and a 50 px scroll that leaves rows 50
        // to 99 showing must not ask.
        s.retry.remember();
        s.item.repaint();
        s.item.setTopLeftPosition (10, 10);
        s.screen.view.setViewPosition (0, 50);
         },
          0 },
        { "remembered, its page shown again", [] (ShownItem& s)
          {
        s.retry.remember();
        s.screen.showPageAgain();
         },
          1 },
      { "remembered while its page was hidden, then shown", [] (ShownItem& s)
        {
        s.screen.page.setVisible (false);
        s.retry.remember();
        s.screen.page.setVisible (true);
       },
        1 },
        { "remembered, scrolled out of view and back", [] (ShownItem& s)
          {
        s.retry.remember();
        s.screen.scrollAway (true);
        s.screen.scrollAway (false);
         },
          1 },
        { "remembered out of view, scrolled into it", [] (ShownItem& s)
          {
        s.screen.scrollAway (true);
        s.retry.remember();
        s.screen.scrollAway (false);
         },
          1 },
        { "remembered, shown three times before the ask is delivered", [] (ShownItem& s)
          {
        // All three shows come before the loop delivers the posted messages, yet they give only
        // one ask.
        s.retry.remember();
        s.screen.showPageAgain();
        s.screen.showPageAgain();
        s.retry.shownAgain();
         },
          1 },
        { "remembered, asked, then shown again", [] (ShownItem& s)
          {
        s.retry.remember();
        s.screen.showPageAgain();
        // Delivering here runs the first ask, which forgets the refusal, so the next show has
        // nothing to ask.
        deliverPostedMessages();
        s.screen.showPageAgain();
         },
          1 },
        { "remembered, then forgotten, then shown again", [] (ShownItem& s)
          {
        s.retry.remember();
        s.retry.forget();
        s.screen.showPageAgain();
         },
          0 },
        { "remembered, told it was shown", [] (ShownItem& s)
          {
        s.retry.remember();
        s.retry.shownAgain();
         },
          1 },
        { "told it was shown, with nothing remembered", [] (ShownItem& s)
          {
        // With nothing remembered, neither being told of a show nor a real show asks.
        s.retry.shownAgain();
        s.screen.showPageAgain();
         },
          0 },
        };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh item per case, so no remembered refusal or count carries over.
        ShownItem shown;
        // Each case starts in view, so cases that expect no ask while in view test something.
        ASSERT_TRUE (Sorvan::AskAgainWhenShown::isInView (shown.item));

        c.act (shown);
        // Asks arrive through posted messages, so they are counted only after these are delivered.
        deliverPostedMessages();
        EXPECT_EQ (shown.asks, c.asks);
        EXPECT_FALSE (shown.retry.isRemembered() && c.asks > 0) << "an ask forgets the refusal";
    }
}

// An item is in view while some of it lies inside every parent, and not once its page is hidden.
TEST (AskAgainWhenShownGui, AnItemIsInViewWhileSomeOfItIsInsideEveryParent)
{
    // One item for every case; each case sets both the view position and the page's visibility, so
    // no earlier case leaks into a later one.
    ShownItem shown;
    const struct
    {
        const char* name;
        int viewY;
        bool pageVisible;
        bool inView;
    } cases[] = {
        { "at the top of the view", 0, true, true },
        { "its last row in view", 99, true, true },
        { "just above it", 100, true, false },
        { "far above", 300, true, false },
        { "its page hidden", 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        shown.screen.view.setViewPosition (0, c.viewY);
        shown.screen.page.setVisible (c.pageVisible);
        EXPECT_EQ (Sorvan::AskAgainWhenShown::isInView (shown.item), c.inView);
    }

    // A component with no parent and never added to the desktop.
    juce::Component alone;
    alone.setSize (10, 10);
    alone.setVisible (true);
    EXPECT_FALSE (Sorvan::AskAgainWhenShown::isInView (alone)) << "on no desktop";
}
