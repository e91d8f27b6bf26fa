/*
 * Tests Controller's confirmation questions and helpers through ControllerFixture, which records
 * each question instead of showing it. Each test adds products in chosen states and calls one
 * controller action. It then checks the single recorded question's title, text, buttons and
 * settings key, answers through its callback, and looks at the download queue, the pause state or
 * the log. Several tests pause the manager first so that running downloads do not disturb the
 * queue checks. The controller resumes after a download or cancel answer but leaves the pause
 * alone after an uninstall. A ControllerNet fixture adds a fake account server and drives the real
 * modal dialogs shown for the version history.
 */
#include "Controller.h"
#include "SettingsKeys.h"

#include "ControllerFixture.h"
#include "../product/ProductManagerTestAccess.h"

#include <FakeServer.h>
#include <Logging.h>
#include <MessagePump.h>
#include <ModalDialog.h>
#include <ProductManager.h>
#include <ScopedEnvironment.h>
#include <ServerLogin.h>

#include <gtest/gtest.h>

#include <optional>

using halvane::test::ControllerFixture;
using halvane::test::pumpMessagesUntil;

namespace
{
// One download row: the product's category, development flag and state, the question title
// expected, and the button index to answer with.
struct DownloadCase
{
    const char* name;
    const char* category;
    bool inDevelopment;
    int state;
    const char* question; // "" when the download starts at once
    int answer;
    bool expectQueued;
};
} // namespace

TEST (Controller, DownloadAsksOnlyBeforeUpdatingAnExpansionInDevelopment)
{
    // Only an outdated product in development whose category is not exactly "main" gets the
    // question. The "Main" row shows that the comparison is case-sensitive.
    const DownloadCase cases[] = {
        { "outdated expansion in development, I understand", "exp", true, product::Instance::outdated, "Update", 1, true },
        { "outdated expansion in development, Stop", "exp", true, product::Instance::outdated, "Update", 0, false },
        { "outdated expansion", "exp", false, product::Instance::outdated, "", 0, true },
        { "expansion in development, not installed", "exp", true, product::Instance::notInstalled, "", 0, true },
        { "outdated main product in development", "main", true, product::Instance::outdated, "", 0, true },
        { "main product without expansions to add", "main", false, product::Instance::notInstalled, "", 0, true },
        { "any other category counts as an expansion", "Main", true, product::Instance::outdated, "Update", 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ControllerFixture f;
        const auto id = f.add (10, c.category, c.inDevelopment, c.state);
        // Paused so a queued download stays put and queued() reflects only the controller's
        // decision.
        f.manager->pause();

        f.controller->download (id);

        if (juce::String (c.question).isNotEmpty())
        {
            EXPECT_FALSE (f.queued (id));
            const auto question = f.takeQuestion();
            ASSERT_TRUE (question.has_value());
            EXPECT_EQ (question->title, c.question);
            EXPECT_EQ (question->text, "\"Product 10\" is in development. Are you sure you want to update? This may overwrite files you are working on.");
            EXPECT_EQ (question->buttons, " Stop | I understand ");
            // No settings key here, unlike the question for uninstalling a product that is not in
            // development.
            EXPECT_EQ (question->settingsKey, nullptr);

            question->callback (c.answer);
            EXPECT_FALSE (f.manager->isPaused()); // whatever the answer
        }
        else
        {
            EXPECT_TRUE (f.questions.empty());
        }

        EXPECT_EQ (f.queued (id), c.expectQueued);
    }
}

TEST (Controller, InstallAllNamesTheMissingExpansionsAndTheAnswerChoosesThem)
{
    for (const int answer : { 0, 1 })
    {
        SCOPED_TRACE (answer);
        ControllerFixture f;
        const auto main = f.add (1001, "main", false, product::Instance::notInstalled);
        const auto first = f.add (1002, "exp", false, product::Instance::notInstalled);
        const auto second = f.add (1003, "exp", false, product::Instance::notInstalled);
        // Left out of the offer: 1004 is in development and 1005 is already installed, which
        // leaves two expansions.
        f.add (1004, "exp", true, product::Instance::notInstalled); // in development: not offered
        f.add (1005, "exp", false, product::Instance::installed);

        for (const auto id : { first, second })
            ASSERT_NE (f.manager->parseFileList (id, R"({"files":[],"total_length":750000000,"urls":{}})"), nullptr);

        f.manager->pause();
        f.controller->download (main);

        EXPECT_FALSE (f.queued (main));
        const auto question = f.takeQuestion();
        ASSERT_TRUE (question.has_value());
        EXPECT_EQ (question->title, "Install All?");
        EXPECT_EQ (question->text, "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions.");
        EXPECT_EQ (question->buttons, "Install required|Install all");
        EXPECT_EQ (question->placeholders, (std::unordered_map<juce::String, juce::String> { { "name", "Product 1001" }, { "size", "1.5 GB" }, { "num", "2" } }));

        // Answer 0 (Install required) queues only the main product. Answer 1 (Install all) queues
        // the two offered expansions as well.
        question->callback (answer);

        EXPECT_FALSE (f.manager->isPaused());
        EXPECT_TRUE (f.queued (main));
        EXPECT_EQ (f.queued (first), answer == 1);
        EXPECT_EQ (f.queued (second), answer == 1);
        EXPECT_FALSE (f.queued (1004));
    }
}

TEST (Controller, UninstallIsConfirmedUnlessTheProductIsInDevelopment)
{
    struct Case
    {
        bool inDevelopment;
        juce::String text, buttons;
        const char* settingsKey;
    };

    const Case cases[] = {
        { false, "Are you sure you want to uninstall \"Product 20\"?", " Keep | Uninstall ", SettingsKeys::confirmDestructive },
        { true, "This product is under development. Are you sure you want to uninstall \"Product 20\"? This will delete files you are working on.", " Stop | I understand ", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.inDevelopment);

        for (const int answer : { 0, 1 })
        {
            ControllerFixture f;
            const auto id = f.add (20, "exp", c.inDevelopment, product::Instance::installed);
            f.manager->pause();
            // Dropping the logging singleton keeps entries from an earlier run from matching the
            // lookup below.
            Sorvan::Logging::deleteInstance();

            f.controller->deleteProduct (id);

            const auto question = f.takeQuestion();
            ASSERT_TRUE (question.has_value());
            EXPECT_EQ (question->title, "Uninstall");
            EXPECT_EQ (question->text, c.text);
            EXPECT_EQ (question->buttons, c.buttons);
            EXPECT_STREQ (question->settingsKey, c.settingsKey);

            question->callback (answer);
            EXPECT_EQ (ControllerFixture::logged ("Deleting product: Product 20"), answer == 1);
            EXPECT_TRUE (f.manager->isPaused()); // an uninstall leaves the pause alone
        }
    }
}

TEST (Controller, DeepVerifyAsksOnlyForAnExpansionInDevelopment)
{
    struct Case
    {
        const char* category;
        bool inDevelopment;
        bool asks;
    };

    // Only an expansion in development asks first. A main product in development verifies at once.
    for (const auto& c : { Case { "main", true, false }, Case { "exp", false, false }, Case { "exp", true, true } })
    {
        SCOPED_TRACE (juce::String (c.category) + (c.inDevelopment ? " in development" : ""));
        ControllerFixture f;
        const auto id = f.add (30, c.category, c.inDevelopment, product::Instance::installed);

        f.controller->deepVerify (id);

        if (c.asks)
        {
            const auto question = f.takeQuestion();
            ASSERT_TRUE (question.has_value());
            EXPECT_EQ (question->title, "Verify");
            EXPECT_EQ (question->text, "\"Product 30\" is in development. Are you sure you want to verify? This may overwrite files you are working on.");
            EXPECT_EQ (question->buttons, " Stop | I understand ");
            EXPECT_FALSE (f.queued (id));
            // Answering 1 starts the verification, which the check below then finds in the queue.
            question->callback (1);
        }
        else
        {
            EXPECT_TRUE (f.questions.empty());
        }

        // The verification shows in the download queue.
        EXPECT_TRUE (f.queued (id));
    }
}

TEST (Controller, CancelAsksOnlyWhileADownloadIsQueuedOrRunning)
{
    {
        SCOPED_TRACE ("neither queued nor downloading");
        ControllerFixture f;
        // The action is verifying but nothing was queued, so there is nothing to cancel, no
        // question and no pause.
        const auto id = f.add (40, "exp", false, product::Instance::notInstalled, product::Instance::verifying);
        f.controller->cancelDownload (id);
        EXPECT_TRUE (f.questions.empty());
        EXPECT_FALSE (f.manager->isPaused());
    }

    {
        SCOPED_TRACE ("a verification entry");
        ControllerFixture f;
        const auto id = f.add (41, "exp", false, product::Instance::installed, product::Instance::queued);
        {
            // The entry is added under the manager's queue lock. With 1 as its second field it
            // stands for a verification, and cancel does not ask about it.
            const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (*f.manager));
            ProductManagerTestAccess::downloadQueue (*f.manager).add ({ &f.manager->getProduct (id), 1 });
        }

        f.controller->cancelDownload (id);
        EXPECT_TRUE (f.questions.empty());
        EXPECT_FALSE (f.manager->isPaused());
    }

    for (const int answer : { 0, 1 })
    {
        SCOPED_TRACE ("downloading, answer " + juce::String (answer));
        ControllerFixture f;
        const auto id = f.add (42, "exp", false, product::Instance::notInstalled);
        f.controller->download (id);
        ASSERT_TRUE (f.queued (id));
        // Marked as downloading after being queued, so cancel finds a running download to ask
        // about.
        f.set (id, product::Instance::notInstalled, product::Instance::downloading);

        f.controller->cancelDownload (id);

        // Downloads hold still while the question is open.
        EXPECT_TRUE (f.manager->isPaused());
        const auto question = f.takeQuestion();
        ASSERT_TRUE (question.has_value());
        EXPECT_EQ (question->title, "Cancel");
        EXPECT_EQ (question->text, "Stop downloading \"Product 42\"?");
        EXPECT_EQ (question->buttons, " Continue | Stop ");
        EXPECT_STREQ (question->settingsKey, SettingsKeys::confirmDestructive);

        question->callback (answer);
        EXPECT_FALSE (f.manager->isPaused());

        // Answer 0 (Continue) keeps the download queued. With 1 (Stop) the removal is not seen at
        // once, so messages are pumped until the product leaves the queue.
        if (answer == 0)
            EXPECT_TRUE (f.queued (id));
        else
            EXPECT_TRUE (pumpMessagesUntil ([&] { return ! f.queued (id); }));
    }

    // A question that goes without an answer (another dialog replaced it) lifts its pause, and
    // only its own: a pause the user made before stays.
    for (const bool pausedBefore : { false, true })
    {
        SCOPED_TRACE (pausedBefore ? "paused before" : "running before");
        ControllerFixture f;
        const auto id = f.add (43, "exp", false, product::Instance::notInstalled);
        f.controller->download (id);
        f.set (id, product::Instance::notInstalled, product::Instance::downloading);

        if (pausedBefore)
            f.manager->pause();

        f.controller->cancelDownload (id);
        EXPECT_TRUE (f.manager->isPaused());
        const auto question = f.takeQuestion();
        ASSERT_TRUE (question.has_value());
        ASSERT_NE (question->onGone, nullptr);

        // Stands for the question vanishing unanswered. Only the pause the question itself made is
        // lifted.
        question->onGone();
        EXPECT_EQ (f.manager->isPaused(), pausedBefore);
        EXPECT_TRUE (f.queued (id));
    }
}

TEST (Controller, PathsKeepBackslashesAndEndInOneSlash)
{
    // Trailing slashes collapse to one. A backslash is not treated as a separator, so one at the
    // end still gets a slash after it.
    const std::pair<juce::String, juce::String> paths[] = {
        { "/data/Lib", "/data/Lib/" },
        { "/data/Lib/", "/data/Lib/" },
        { "/data/Lib///", "/data/Lib/" },
        { "/data/Lib\\", "/data/Lib\\/" },
        { "/data/a\\b", "/data/a\\b/" },
    };

    for (const auto& [path, expected] : paths)
        EXPECT_EQ (Controller::normalisePath (path), expected) << path;

    // cutFamily drops a colon and what follows it, and returns a name without a colon unchanged.
    EXPECT_EQ (Controller::cutFamily ("MIRAVA:extra"), "MIRAVA");
    EXPECT_EQ (Controller::cutFamily ("MIRAVA"), "MIRAVA");
}

namespace
{
// Runs the controller against a fake HTTPS server, whose account URL the fixture is given.
class ControllerNet : public halvane::test::FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        // Points the CA file variable at the fake server's certificate before the fixture is
        // built, so requests to that server are accepted.
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        fixture = std::make_unique<ControllerFixture> (server().accountUrl());
    }

    void TearDown() override
    {
        // Open modals are dismissed before the fixture goes, so no dialog outlives the controller
        // that opened it.
        for (auto* modal : Sorvan::Modal::getOpenModals())
            modal->dismiss();

        fixture.reset();
    }

    Sorvan::ModalDialog* getOpenDialog()
    {
        // Dialogs open through the message loop, so messages are pumped until one appears. The
        // newest is returned, or null if none came or it is not a ModalDialog.
        pumpMessagesUntil ([]
                           { return ! Sorvan::Modal::getOpenModals().isEmpty(); });
        return Sorvan::Modal::getOpenModals().isEmpty() ? nullptr : dynamic_cast<Sorvan::ModalDialog*> (Sorvan::Modal::getOpenModals().getLast());
    }

    halvane::test::ScopedEnvironment environment;
    std::unique_ptr<ControllerFixture> fixture;
};
} // namespace

TEST_F (ControllerNet, VersionHistoryIsPostedToTheAccountServerAndShown)
{
    const auto id = fixture->add (50, "exp", false, product::Instance::installed);
    fixture->manager->getProduct (id).info.VERSION = "1.2.3";

    fixture->controller->versionHistory (id);

    auto* dialog = getOpenDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "Version History");

    const auto requests = server().requests ("/version/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["origin"].toString(), "account");
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    // The family MIRAVA is sent in lower case.
    EXPECT_EQ (requests[0]["form"]["family"].toString(), "mirava");
    EXPECT_EQ (requests[0]["form"]["version"].toString(), "1.2.3");

    // The button releases the dialog.
    dialog->dialogButtons[0].triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([]
                                    { return Sorvan::Modal::getOpenModals().isEmpty(); }));
}

TEST_F (ControllerNet, EmptyOrFailedVersionHistoryCannotConnect)
{
    // An empty body, a 500 status and a reset connection all end in the same cannot-connect error.
    for (const auto* steps : { R"([{"body":""}])", R"([{"status":500,"body":""}])", R"([{"reset":true}])" })
    {
        SCOPED_TRACE (steps);
        ASSERT_TRUE (server().script ("/version/", steps, "account"));
        const auto id = fixture->add (51, "exp", false, product::Instance::installed);

        fixture->controller->versionHistory (id);

        auto* dialog = getOpenDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->title, "Error");
        EXPECT_EQ (dialog->message, "Can not connect to *sorvan.example*.");
        // Closing the dialog before the next row keeps getOpenDialog from returning this one.
        dialog->dialogButtons[0].triggerClick();
        EXPECT_TRUE (pumpMessagesUntil ([]
                                        { return Sorvan::Modal::getOpenModals().isEmpty(); }));
    }
}
