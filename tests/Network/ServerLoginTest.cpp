// The account login: the sign-in request on the wire, the cookie store and its file, the files of
// a sign-in reply, sign-out with and without a server, authenticated GETs, and the threads that
// read the Cookie header.

#include "BrokenUtf8.h"
#include "MessagePump.h"
#include "NetTestSupport.h"
#include "OutOfBoundsReplies.h"

#include "AppInfo.h"
#include "ServerLogin.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace halvane::test;
using Sorvan::ServerLogin;

namespace
{
// The application word, as the code under test takes it, names both the sign-in path and the
// account files.
const juce::String appWord (Sorvan::AppInfo::applicationWord);
const juce::String loginPath = "/login/" + appWord + "/";

// The fake server's picture (tools/fake-server/endpoints/login.js).
const char* const serverAvatarBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/** A settings folder of its own for each test, not yet created. */
juce::File makeUserFolder()
{
    // Only the unique parent folder comes from getNonexistentChildFile; the two levels below it
    // are not created, so a test can check what ServerLogin creates itself.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile ("login", "")
        .getChildFile ("Sorvan")
        .getChildFile (appWord);
}

// File names follow the same pattern as the reply keys in ServerLoginReplies, with the last
// underscore turned into a dot.
juce::File credentialsIn (const juce::File& folder) { return folder.getChildFile ("credentials_" + appWord + ".json"); }
juce::File cookiesIn (const juce::File& folder) { return folder.getChildFile ("cookies_" + appWord + ".json"); }

/** A folder that holds a signed-in user's details and, when given, a cookie file. */
juce::File makeSignedInFolder (const juce::String& cookieFileText = {})
{
    // The credentials file alone makes a folder count as signed in. The getAvatarFile and
    // getCookiesFile checks later in this file show that these paths depend on it.
    const auto folder = makeUserFolder();
    folder.createDirectory();
    credentialsIn (folder).replaceWithText (R"({"username":"ada@example.com","firstname":"Ada","fullname":"Ada Lovelace"})");

    // An empty text means no cookie file at all, which differs from an empty JSON object such as
    // "{}".
    if (cookieFileText.isNotEmpty())
        cookiesIn (folder).replaceWithText (cookieFileText);

    return folder;
}

juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

juce::String sha256Of (const juce::String& text)
{
    return juce::SHA256 (text.toUTF8()).toHexString();
}

juce::String md5Of (const juce::MemoryBlock& bytes)
{
    return juce::MD5 (bytes).toHexString();
}

int modeOf (const juce::File& file)
{
    struct stat info = {};
    // The mask keeps only the permission bits, including setuid, setgid and sticky, and drops the
    // file type. A failed stat gives -1, which no expected mode matches.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

/** Collects one reply of the login and where it was delivered. */
struct Reply
{
    // The callback captures this, so the Reply must outlive the request. The Reply objects here
    // are always locals that wait before they go out of scope.
    ServerLogin::Callback callback()
    {
        return [this] (ServerLogin::DownloadResult r)
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            // Copy-constructed: the framework's assignment of an empty POST block is undefined.
            received.emplace (r);
            // Counting deliveries lets a test prove that a callback never ran, with calls still at
            // 0 after pumping.
            ++calls;
            };
    }

    // Replies arrive through the message loop, so waiting must pump messages; a plain sleep would
    // never see them. The result is false on timeout.
    bool wait (int timeLimitMs = 15000)
    {
        return pumpMessagesUntil ([this]
                                  { return calls > 0; },
                                  timeLimitMs);
    }

    // Valid only after wait returned true; before that the optional is empty.
    const ServerLogin::DownloadResult& result() const { return *received; }

    int calls = 0;
    bool onMessageThread = false;
    std::optional<ServerLogin::DownloadResult> received;
};

/** The fixture's server with the test CA trusted, and the requests that reached the sign-in. */
class LoginServerTest : public TrustedServerTest
{
protected:
    // The fake server keeps every request per path, so the newest is the last entry; a void var
    // when there is none.
    static juce::var lastRequest (const juce::String& path)
    {
        const auto entries = server().requests (path);
        return entries.size() > 0 ? entries[entries.size() - 1] : juce::var();
    }

    // An empty string when the request carried no Cookie header.
    static juce::String cookieOf (const juce::var& request)
    {
        return request.getProperty ("headers", {}).getProperty ("cookie", {}).toString();
    }

    /** Signs in as the fixture user and waits for the reply. */
    static ServerLogin::DownloadResult signIn (ServerLogin& login, const juce::String& password = "correct horse+battery")
    {
        Reply reply;
        // The extra text goes out in front of the form fields, as the body cases in
        // FormBodyOnTheWire show.
        login.loginWithCredentials ("ada@example.com", password, "os=win&os-version=6.1.0&arch=x64", reply.callback());
        EXPECT_TRUE (reply.wait());
        return reply.result();
    }
};
} // namespace

//==============================================================================
using ServerLoginRequestNet = LoginServerTest;

// The body of a form sign-in, byte for byte: field order, escaping, fields left out.
TEST_F (ServerLoginRequestNet, FormBodyOnTheWire)
{
    struct Case
    {
        const char* what;
        juce::String user, password, extra;
        juce::String expectedBody;
        juce::String expectedUser; // as the server decodes it
    };

    // Worked example: extra "os=win&os-version=6.1.0&arch=x64", user "a b+c", password "pw" give
    // extra + "&username=a%20b%2Bc" + "&password=pw". A space becomes %20, not +. An empty extra
    // still leaves the leading "&". An empty password drops its field, and a password without a
    // user sends neither field.
    const Case cases[] = {
        { "all fields in order", "a b+c", "pw", "os=win&os-version=6.1.0&arch=x64", "os=win&os-version=6.1.0&arch=x64&username=a%20b%2Bc&password=pw", "a b+c" },
        { "empty password: no password field", "ada@example.com", "", "os=win", "os=win&username=ada%40example.com", "ada@example.com" },
        { "UTF-8 is escaped byte by byte", juce::String::fromUTF8 ("jörg@example.com"), juce::String::fromUTF8 ("grüße a b+c"), "", "&username=j%C3%B6rg%40example.com&password=gr%C3%BC%C3%9Fe%20a%20b%2Bc", juce::String::fromUTF8 ("jörg@example.com") },
        { "unreserved characters stay", "A-z_0.9~", "(x)", "", "&username=A-z_0.9~&password=%28x%29", "A-z_0.9~" },
        { "a password without a user is not sent", "", "secret", "os=win", "os=win", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clearing first means lastRequest sees only this case's request.
        ASSERT_TRUE (server().clearRequests());
        ServerLogin login (makeUserFolder(), appWord, server().appUrl());
        Reply reply;
        login.loginWithCredentials (c.user, c.password, c.extra, reply.callback());
        ASSERT_TRUE (reply.wait());

        const auto request = lastRequest (loginPath);
        EXPECT_EQ (request.getProperty ("method", {}).toString(), "POST");
        // The server records the body's length and SHA-256, not the body itself, so both are
        // compared against the expected text.
        EXPECT_EQ ((int) request.getProperty ("bodyLength", -1), c.expectedBody.getNumBytesAsUTF8());
        EXPECT_EQ (request.getProperty ("bodySha256", {}).toString(), sha256Of (c.expectedBody));
        EXPECT_EQ (request.getProperty ("form", {}).getProperty ("username", {}).toString(), c.expectedUser);
        // Each case uses a new, empty folder, so nothing is stored to send.
        EXPECT_EQ (cookieOf (request), ""); // nothing stored yet: no Cookie header
    }
}

TEST_F (ServerLoginRequestNet, AvatarDigestIsSentOnlyForAPicture)
{
    struct Case
    {
        const char* what;
        bool writeAvatar;
        juce::String avatarText;
        juce::String expectedBody;
    };

    // The digest is the hex MD5 of the picture file's bytes, so "abc" gives
    // 900150983cd24fb0d6963f7d28e17f72. An empty file sends no avatar field, just as a missing
    // file does.
    const Case cases[] = {
        { "picture", true, "abc", "os=win&username=ada%40example.com&password=pw&avatar=900150983cd24fb0d6963f7d28e17f72" },
        { "empty picture file", true, "", "os=win&username=ada%40example.com&password=pw" },
        { "no picture file", false, "", "os=win&username=ada%40example.com&password=pw" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (server().clearRequests());
        // A signed-in folder is needed, because the avatar path is only known once credentials are
        // loaded.
        const auto folder = makeSignedInFolder();

        if (c.writeAvatar)
            folder.getChildFile ("avatar.png").replaceWithText (c.avatarText);

        ServerLogin login (folder, appWord, server().appUrl());
        Reply reply;
        login.loginWithCredentials ("ada@example.com", "pw", "os=win", reply.callback());
        ASSERT_TRUE (reply.wait());
        EXPECT_EQ (lastRequest (loginPath).getProperty ("bodySha256", {}).toString(), sha256Of (c.expectedBody));
    }
}

// A first sign-in keeps the details, the picture and the persistent cookie; the next start signs
// in with the stored session: a POST carrying the picture's digest, or a GET without a picture.
TEST_F (ServerLoginRequestNet, SignInThenStoredSession)
{
    const auto folder = makeUserFolder();
    juce::String sessionToken;

    {
        // The first ServerLogin ends with this block, so the second one starts from the files
        // alone.
        ServerLogin login (folder, appWord, server().appUrl());
        EXPECT_TRUE (login.getCookies().isVoid());

        Reply reply;
        login.loginWithCredentials (juce::String::fromUTF8 ("jörg@example.com"), juce::String::fromUTF8 ("grüße a b+c"), "os=win", reply.callback());
        ASSERT_TRUE (reply.wait());
        EXPECT_TRUE (reply.onMessageThread);
        ASSERT_TRUE (reply.result().succeeded);
        EXPECT_EQ (login.getErrorMessage(), "");
        EXPECT_EQ (login.getUsername(), "jörg@example.com");
        EXPECT_EQ (login.getFirstName(), "Jörg");
        EXPECT_EQ (login.getFullName(), "Jörg Müller");

        juce::MemoryBlock avatar;
        ASSERT_TRUE (folder.getChildFile ("avatar.png").loadFileAsData (avatar));
        EXPECT_EQ (avatar, decodeBase64 (serverAvatarBase64));

        // Only the cookie with an expiry reaches the file; both go into the header.
        const auto saved = readJson (cookiesIn (folder));
        // The fake server sends two cookies, and only the one with an expiry is written.
        ASSERT_EQ (saved.getDynamicObject()->getProperties().size(), 1);
        sessionToken = saved["halvane_session"]["value"].toString();
        EXPECT_EQ (sessionToken.length(), 24);
        EXPECT_TRUE (login.getCookieHeader().startsWith ("Cookie: halvane_session=" + sessionToken + "; halvane_csrf="));
    }

    ASSERT_TRUE (server().clearRequests());
    ServerLogin nextStart (folder, appWord, server().appUrl());
    EXPECT_EQ (nextStart.getCookieHeader(), "Cookie: halvane_session=" + sessionToken);

    Reply stored;
    // A positive return means a request was started; -1, as in StoredSessionNeedsAStore, means
    // nothing was sent.
    ASSERT_GT (nextStart.loginWithStoredSession (stored.callback()), 0);
    ASSERT_TRUE (stored.wait());
    EXPECT_TRUE (stored.onMessageThread);
    EXPECT_TRUE (stored.result().succeeded);
    EXPECT_EQ (nextStart.getErrorMessage(), "");

    auto request = lastRequest (loginPath);
    // The stored-session body carries no user fields and no extra text, only the digest, with its
    // leading "&".
    const auto expectedBody = "&avatar=" + md5Of (decodeBase64 (serverAvatarBase64));
    EXPECT_EQ (request.getProperty ("method", {}).toString(), "POST");
    EXPECT_EQ (request.getProperty ("bodySha256", {}).toString(), sha256Of (expectedBody));
    EXPECT_EQ (cookieOf (request), "halvane_session=" + sessionToken);

    // The reply renewed the session; without a picture the same sign-in is a GET.
    const auto renewed = readJson (cookiesIn (folder))["halvane_session"]["value"].toString();
    // The renewed value is read before the avatar goes, so it is the value the next request must
    // send.
    ASSERT_TRUE (folder.getChildFile ("avatar.png").deleteFile());
    // Without reloadUserInfo the login would still see the deleted picture.
    nextStart.reloadUserInfo();

    Reply withoutPicture;
    ASSERT_GT (nextStart.loginWithStoredSession (withoutPicture.callback()), 0);
    ASSERT_TRUE (withoutPicture.wait());
    request = lastRequest (loginPath);
    EXPECT_EQ (request.getProperty ("method", {}).toString(), "GET");
    EXPECT_EQ ((int) request.getProperty ("bodyLength", -1), 0);
    EXPECT_EQ (cookieOf (request), "halvane_session=" + renewed);
    EXPECT_EQ (nextStart.getErrorMessage(), "");
}

TEST_F (ServerLoginRequestNet, StoredSessionNeedsAStore)
{
    // Void store: nothing is sent and the callback never runs.
    ServerLogin signedOut (makeUserFolder(), appWord, server().appUrl());
    Reply none;
    // A void store returns -1 at once and sends nothing. The 300 ms pump gives a stray callback
    // time to show.
    EXPECT_EQ (signedOut.loginWithStoredSession (none.callback()), -1);
    pumpMessagesFor (300);
    EXPECT_EQ (none.calls, 0);
    EXPECT_EQ (server().requests (loginPath).size(), 0);

    // An empty store is not void: the request goes, without a Cookie header, and is refused.
    ServerLogin emptyStore (makeSignedInFolder ("{}"), appWord, server().appUrl());
    ASSERT_TRUE (emptyStore.getCookies().isObject());
    Reply refused;
    ASSERT_GT (emptyStore.loginWithStoredSession (refused.callback()), 0);
    ASSERT_TRUE (refused.wait());
    // succeeded only reports the transfer; the refusal shows in the error message instead.
    EXPECT_TRUE (refused.result().succeeded);
    EXPECT_EQ (cookieOf (lastRequest (loginPath)), "");
    EXPECT_EQ (emptyStore.getErrorMessage(), "Your session has expired. Please sign in again.");
}

TEST_F (ServerLoginRequestNet, RefusalsAndFailuresLeaveTheFilesAlone)
{
    const auto folder = makeUserFolder();
    ServerLogin login (folder, appWord, server().appUrl());

    // A wrong password still completes the transfer. No credentials file is written and no user
    // name is set.
    const auto refused = signIn (login, "wrong");
    EXPECT_TRUE (refused.succeeded);
    EXPECT_EQ (login.getErrorMessage(), "Wrong e-mail address or password.");
    EXPECT_FALSE (credentialsIn (folder).exists());
    EXPECT_EQ (login.getUsername(), "");

    // A later sign-in clears the old message.
    ASSERT_TRUE (signIn (login).succeeded);
    EXPECT_EQ (login.getErrorMessage(), "");
    const auto credentials = credentialsIn (folder).loadFileAsString();
    const auto cookieFile = cookiesIn (folder).loadFileAsString();

    // A failed transfer: the error text, files unchanged, the callback still runs.
    const auto firstLogLine = logSize();
    // findRefusingPort gives a loopback port that refuses connections, so the transfer itself
    // fails.
    ServerLogin unreachable (folder, appWord, "https://127.0.0.1:" + juce::String (findRefusingPort()));
    Reply failed;
    unreachable.loginWithCredentials ("ada@example.com", "s3cret-password", "os=win", failed.callback());
    ASSERT_TRUE (failed.wait());
    EXPECT_TRUE (failed.onMessageThread);
    EXPECT_FALSE (failed.result().succeeded);
    EXPECT_NE (unreachable.getErrorMessage(), "");
    EXPECT_EQ (credentialsIn (folder).loadFileAsString(), credentials);
    EXPECT_EQ (cookiesIn (folder).loadFileAsString(), cookieFile);

    // Failure logging must never carry the password.
    for (const auto& line : logLinesFrom (firstLogLine))
        EXPECT_FALSE (line.contains ("s3cret")) << line;
}

// A reply that the framework's reader would overflow on is refused before it: nothing is
// written, and the log names the reply.
TEST_F (ServerLoginRequestNet, RepliesOutOfBoundsAreRefusedWithAnErrorLine)
{
    const auto folder = makeUserFolder();
    ServerLogin login (folder, appWord, server().appUrl());

    // Each scripted body is answered once. The same login is reused across cases, so every case
    // must also leave no credentials behind.
    for (const auto& bad : outOfBoundsReplies())
    {
        SCOPED_TRACE (bad.what);
        const auto firstEntry = logEntryCount();
        ASSERT_TRUE (server().script (loginPath, answerOnce (bad.body)));

        signIn (login);

        EXPECT_TRUE (refusalLogged (firstEntry, "sign-in reply", bad.reason));
        EXPECT_FALSE (credentialsIn (folder).exists());
        EXPECT_EQ (login.getUsername(), "");
    }

    // A body that never ends is cut at the bound.
    const auto firstEntry = logEntryCount();
    // The endless body never finishes, so the transfer is cut at 16 MiB, 16 × 1024 × 1024 bytes,
    // and reported as tooLarge rather than parsed.
    ASSERT_TRUE (server().script (loginPath, R"([{"endless":true,"body":"[[[[[[[[[[[[[[[["}])"));
    const auto result = signIn (login);

    EXPECT_FALSE (result.succeeded);
    EXPECT_TRUE (result.tooLarge);
    EXPECT_TRUE (refusalLogged (firstEntry, "sign-in reply", "larger than 16777216 bytes"));
    EXPECT_NE (login.getErrorMessage(), "");
}

//==============================================================================
using ServerLoginLogoutNet = LoginServerTest;

TEST_F (ServerLoginLogoutNet, SignOutSendsTheSessionAndForgetsItAtOnce)
{
    const auto folder = makeUserFolder();
    ServerLogin login (folder, appWord, server().appUrl());
    ASSERT_TRUE (signIn (login).succeeded);
    const auto header = login.getCookieHeader();
    ASSERT_TRUE (header.startsWith ("Cookie: halvane_session="));

    // logout clears the store and deletes the cookie file at once, before the server has answered.
    login.logout();
    EXPECT_TRUE (login.getCookies().isVoid());
    EXPECT_EQ (login.getCookieHeader(), "");
    EXPECT_FALSE (cookiesIn (folder).exists());

    // The sign-out request is sent in the background, so the test waits until the server has
    // recorded it.
    ASSERT_TRUE (pumpMessagesUntil ([]
                                    { return server().requests ("/logout/").size() > 0; },
                                    15000));
    const auto request = lastRequest ("/logout/");
    EXPECT_EQ (request.getProperty ("method", {}).toString(), "GET");
    // The sign-out carries the session that was just forgotten locally.
    EXPECT_EQ ("Cookie: " + cookieOf (request), header);
    // The reply is allowed to arrive and be handled before the next instance reads the folder.
    pumpMessagesFor (300); // the reply

    // The server ended the session: the next start cannot sign in with it.
    ServerLogin nextStart (folder, appWord, server().appUrl());
    EXPECT_EQ (nextStart.getCookieHeader(), "");
    Reply stored;

    // The next start may have nothing to send and return -1. Only when a request goes out must it
    // be refused.
    if (nextStart.loginWithStoredSession (stored.callback()) > 0)
    {
        ASSERT_TRUE (stored.wait());
        EXPECT_NE (nextStart.getErrorMessage(), "");
    }
}

TEST_F (ServerLoginLogoutNet, OfflineSignOutStillForgetsTheSession)
{
    // A signed-in folder holding a session cookie, paired with an address that refuses
    // connections.
    const auto folder = makeSignedInFolder (R"({"halvane_session":{"value":"abc"}})");
    ServerLogin login (folder, appWord, "https://127.0.0.1:" + juce::String (findRefusingPort()));
    ASSERT_EQ (login.getCookieHeader(), "Cookie: halvane_session=abc");

    login.logout();
    EXPECT_FALSE (cookiesIn (folder).exists());
    EXPECT_EQ (login.getCookieHeader(), "");
    Reply none;
    EXPECT_EQ (login.loginWithStoredSession (none.callback()), -1);

    // A non-empty error message shows the failed sign-out was handled; the cookie file must still
    // be gone afterwards.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return ! login.getErrorMessage().empty(); },
                                    15000));
    EXPECT_FALSE (cookiesIn (folder).exists());

    ServerLogin nextStart (folder, appWord, server().appUrl());
    // The deleted cookie file leaves the next start with a void store, so -1 again and no request.
    EXPECT_EQ (nextStart.loginWithStoredSession (none.callback()), -1);
    EXPECT_EQ (nextStart.getUsername(), "ada@example.com"); // only the session goes
    pumpMessagesFor (200);
    EXPECT_EQ (none.calls, 0);
    EXPECT_EQ (server().requests (loginPath).size(), 0);
}

// Signed out and straight in again while the sign-out's reply is still on its way: that reply,
// which deletes the ended session's cookie, must not end the new session.
TEST_F (ServerLoginLogoutNet, ALateSignOutReplyLeavesTheNextSessionAlone)
{
    const auto folder = makeUserFolder();
    ServerLogin login (folder, appWord, server().appUrl());
    ASSERT_TRUE (signIn (login).succeeded);
    const auto endedSession = login.getCookieHeader();

    // Held back, so that on a quiet machine it arrives after the new sign-in's reply.
    ASSERT_TRUE (server().script ("/logout/", R"([{"passThrough":true,"delayMs":3000}])"));
    const auto firstEntry = logEntryCount();
    login.logout();
    ASSERT_TRUE (signIn (login).succeeded);
    const auto session = login.getCookieHeader();
    ASSERT_TRUE (session.startsWith ("Cookie: halvane_session="));
    ASSERT_NE (session, endedSession);

    // Scans only the entries logged since this test's sign-out for the exact line.
    const auto signOutReplyDropped = [&]
    {
        const auto entries = Sorvan::Logging::getInstance()->getEntries();

        for (int i = firstEntry; i < entries.size(); ++i)
            if (entries[i].text == "Ignored the reply of a sign-out that a sign-in followed")
                return true;

        return false;
    };

    // The wait ends on either outcome: the header changed, which means the session was wrongly
    // ended, or the late reply was logged as ignored. The assertions below tell them apart.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return login.getCookieHeader() != session || signOutReplyDropped(); },
                                    30000));
    // A short extra pump lets any handling still queued after the log line finish.
    pumpMessagesFor (100);
    EXPECT_EQ (login.getCookieHeader(), session);
    EXPECT_EQ (readJson (cookiesIn (folder))["halvane_session"]["value"].toString(), login.getCookies()["halvane_session"]["value"].toString());
    // The delayed sign-out carried the ended session, without its "Cookie: " prefix.
    EXPECT_EQ (cookieOf (lastRequest ("/logout/")), endedSession.fromFirstOccurrenceOf ("Cookie: ", false, false));

    // The server still knows the new session, and so does the next start.
    ServerLogin nextStart (folder, appWord, server().appUrl());
    Reply stored;
    ASSERT_GT (nextStart.loginWithStoredSession (stored.callback()), 0);
    ASSERT_TRUE (stored.wait());
    EXPECT_TRUE (stored.result().succeeded);
    EXPECT_EQ (nextStart.getErrorMessage(), "");
}

//==============================================================================
using ServerLoginGetNet = LoginServerTest;

TEST_F (ServerLoginGetNet, AuthenticatedGetAndItsCookies)
{
    ServerLogin login (makeSignedInFolder (R"({"s":{"value":"1"}})"), appWord, server().appUrl());

    Reply echo;
    // url() prefixes the fake server's address. The echo shows the query's "+" reaches the server
    // unchanged.
    ASSERT_GT (login.serverGet (url ("/net/echo/catalogue?x=a+b"), echo.callback()), 0);
    ASSERT_TRUE (echo.wait());
    EXPECT_TRUE (echo.onMessageThread);
    ASSERT_TRUE (echo.result().succeeded);
    const auto seen = parseJson (echo.result().body);
    EXPECT_EQ (seen["method"].toString(), "GET");
    EXPECT_EQ (seen["rawQuery"].toString(), "x=a+b");
    EXPECT_EQ (seen["headers"]["cookie"].toString(), "s=1");
    // A reply without Set-Cookie leaves the store as it was.
    EXPECT_EQ (login.getCookieHeader(), "Cookie: s=1"); // no Set-Cookie: the store stays

    // A Set-Cookie replaces the whole store; the body is not inspected.
    ASSERT_TRUE (server().script ("/net/echo/renew", R"([{"json":{"status":"error","message":"ignored"},"headers":{"set-cookie":["t=2; expires=Wed, 21 Oct 2037 07:28:00 GMT","u=3"]}}])"));
    Reply renew;
    login.serverGet (url ("/net/echo/renew"), renew.callback());
    ASSERT_TRUE (renew.wait());
    EXPECT_EQ (login.getCookieHeader(), "Cookie: t=2; u=3");
    EXPECT_EQ (login.getErrorMessage(), "");
    EXPECT_EQ (juce::JSON::toString (readJson (login.getCookiesFile()), true), R"({"t": {"value": "2"}})");

    // A failure sets the error text and still calls back.
    Reply failed;
    login.serverGet (url ("/net/status/500"), failed.callback());
    ASSERT_TRUE (failed.wait());
    EXPECT_FALSE (failed.result().succeeded);
    // A 500 fails the request but leaves the cookies in place.
    EXPECT_EQ (failed.result().statusCode, 500);
    EXPECT_EQ (login.getCookieHeader(), "Cookie: t=2; u=3");
}

TEST_F (ServerLoginGetNet, CancelledRequestsAreNeverDelivered)
{
    // A random gate name keeps repeated runs from releasing each other's held requests.
    const auto gate = "login-cancel-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000));
    ServerLogin login (makeUserFolder(), appWord, server().appUrl());
    int progressCalls = 0;
    login.onProgress = [&] (juce::URL, juce::int64, juce::int64, juce::int64)
    { ++progressCalls; };

    Reply held;
    login.serverGet (url ("/net/gate/" + gate), held.callback());
    // The server must be holding the request before the cancel, or the cancel could come before
    // the request exists.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return server().requests ("/net/gate/" + gate).size() > 0; },
                                    15000));

    login.cancelAllRequests();
    // The gate is opened with plain libcurl, outside the code under test, so the held request's
    // answer really arrives after the cancel.
    plainRequest ("POST", url ("/net/gate-release/" + gate + "?n=all"), server().caFile());
    pumpMessagesFor (500);
    EXPECT_EQ (held.calls, 0);
    EXPECT_EQ (progressCalls, 0);
}

//==============================================================================
// Set-Cookie values against the store, the Cookie header and the cookie file.
TEST (ServerLoginCookies, SetCookieTable)
{
    struct Case
    {
        const char* what;
        std::string header;
        juce::String expectedHeader;
        juce::String expectedFile; // JSON on one line
    };

    // Every case starts from the store {"old": "0"}, and no expected header keeps it, so a
    // Set-Cookie replaces the whole store. Only a lower-case "expires" attribute makes a cookie
    // persistent. Splitting follows the table, for example "a=1,2; expires=x" stays one cookie
    // with the value "1,2". In the last case a=3 replaces a's value but keeps its first place and
    // the persistence of the first a, so the file holds "3".
    const Case cases[] = {
        { "expires date with a comma, then a session cookie", "a=1; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/, b=2; path=/", "Cookie: a=1; b=2", R"({"a": {"value": "1"}})" },
        { "repeated headers as joined by the HTTP layer", "a=1; expires=Wed, 21 Oct 2037 07:28:00 GMT,b=2,  c=3; expires=x", "Cookie: a=1; b=2; c=3", R"({"a": {"value": "1"}, "c": {"value": "3"}})" },
        { "deleted removes the cookie", "a=deleted", "", "{}" },
        { "deleted after setting in the same header", "a=1; expires=x, a=deleted; expires=y, b=2", "Cookie: b=2", "{}" },
        { "Expires with a capital E does not count", "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", "Cookie: a=1", "{}" },
        { "attributes are trimmed", "a=1 ;  expires=x  ; HttpOnly", "Cookie: a=1", R"({"a": {"value": "1"}})" },
        { "a comma inside a value stays", "a=1,2; expires=x", "Cookie: a=1,2", R"({"a": {"value": "1,2"}})" },
        { "value holding =", "a=x=y; expires=z", "Cookie: a=x=y", R"({"a": {"value": "x=y"}})" },
        { "a cookie without =", "flag; expires=z", "Cookie: flag=", R"({"flag": {"value": ""}})" },
        { "a nameless cookie is refused", "=v; expires=x, c=3; expires=y", "Cookie: c=3", R"({"c": {"value": "3"}})" },
        { "names with / and ~ stay flat", "a/b=1; expires=x, c~0=2; expires=y", "Cookie: a/b=1; c~0=2", R"({"a/b": {"value": "1"}, "c~0": {"value": "2"}})" },
        { "a later value wins, in first place", "a=1; expires=x, b=2, a=3", "Cookie: a=3; b=2", R"({"a": {"value": "3"}})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = makeSignedInFolder (R"({"old":{"value":"0"}})");
        // Port 1 is never contacted: updateCookies and loading from the constructor need no
        // server.
        ServerLogin login (folder, appWord, "https://127.0.0.1:1");
        ASSERT_EQ (login.getCookieHeader(), "Cookie: old=0");

        login.updateCookies (c.header);
        EXPECT_EQ (login.getCookieHeader(), c.expectedHeader);
        EXPECT_TRUE (login.getCookies().isObject());
        // The true argument asks for the one-line JSON form used in the table.
        EXPECT_EQ (juce::JSON::toString (readJson (cookiesIn (folder)), true), c.expectedFile);

        // The file must load again: the next start holds exactly the persistent cookies.
        ServerLogin nextStart (folder, appWord, "https://127.0.0.1:1");
        EXPECT_TRUE (nextStart.getCookies().isObject());
        EXPECT_EQ (juce::JSON::toString (nextStart.getCookies(), true), c.expectedFile);
    }
}

// A control character in a cookie would split the Cookie line into headers of the server's
// choosing; such a cookie is dropped wherever the store is built, with a warning.
TEST (ServerLoginCookies, ControlCharactersAreRefused)
{
    struct Case
    {
        const char* what;
        std::string header;      // a Set-Cookie value, when not empty
        juce::String cookieFile; // else the cookie file read at start
    };

    // In every case the bad cookie goes and c=3 stays, whether it arrived in a Set-Cookie value or
    // in the file read at start. Tab and DEL count as control characters too.
    const Case cases[] = {
        { "CR LF in a Set-Cookie value", "a=1\r\nX-Injected: yes; expires=x, c=3; expires=y", {} },
        { "LF in a Set-Cookie name", "a\nX-Injected: yes=1; expires=x, c=3; expires=y", {} },
        { "tab in a Set-Cookie value", "a=1\t2; expires=x, c=3; expires=y", {} },
        { "DEL in a Set-Cookie value", "a=1\x7f; expires=x, c=3; expires=y", {} },
        { "CR LF in a stored value", {}, R"({"a": {"value": "1\r\nX-Injected: yes"}, "c": {"value": "3"}})" },
        { "LF in a stored name", {}, R"({"a\nX-Injected: yes": {"value": "1"}, "c": {"value": "3"}})" },
        { "other control character in a stored value", {}, R"({"a": {"value": "1\u0001"}, "c": {"value": "3"}})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = makeSignedInFolder (c.cookieFile);
        // The index is taken before construction, because stored cookies are filtered while the
        // constructor loads the file.
        const auto firstLine = logSize();
        ServerLogin login (folder, appWord, "https://127.0.0.1:1");

        if (! c.header.empty())
            login.updateCookies (c.header);

        EXPECT_EQ (login.getCookieHeader(), "Cookie: c=3");
        EXPECT_EQ (juce::JSON::toString (login.getCookies(), true), R"({"c": {"value": "3"}})");
        // Exactly one warning per case, and no other log line.
        EXPECT_EQ (logLinesFrom (firstLine).joinIntoString ("\n"), "Ignored a cookie with a control character in its name or value");
    }
}

// Cookie values that are not UTF-8, at a value's end or inside it, read as U+FFFD: the header
// sent back and the cookie file are well-formed text, and the file loads again.
TEST (ServerLoginCookies, BrokenUtf8ReadsAsReplacementCharacters)
{
    // The pieces of broken UTF-8 come from the shared test helper. A zero byte is added as a
    // further case.
    auto pieces = halvane::test::brokenUtf8Pieces();
    pieces.push_back ({ "a zero byte inside", std::string ("\0z", 2) });

    for (const auto& piece : pieces)
    {
        SCOPED_TRACE (piece.what);
        const auto folder = makeSignedInFolder();
        ServerLogin login (folder, appWord, "https://127.0.0.1:1");

        // As the HTTP layer hands the header on: its bytes made text by the framework.
        const auto header = "a=1; expires=x, b=2" + piece.bytes + "; expires=y, c=" + piece.bytes;
        // The header is applied twice, first as the framework turns bytes into text and then as
        // raw bytes. The second call replaces the store, so the checks below see the raw-byte
        // result.
        login.updateCookies (juce::String::fromUTF8 (header.data(), (int) header.size()).toStdString());
        login.updateCookies (header);

        const auto sent = login.getCookieHeader();
        // The length includes the terminator, so the whole header must be valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (sent.toRawUTF8(), (int) sent.getNumBytesAsUTF8() + 1));
        EXPECT_TRUE (sent.startsWith ("Cookie: a=1; b=2")) << sent;

        // A zero byte ends the text before its broken bytes, so no replacement character is
        // expected for it.
        if (piece.bytes[0] != 0)
        {
            EXPECT_TRUE (halvane::test::holdsReplacementCharacter (sent.toStdString())) << sent;
        }

        // The persistent ones, "a" and "b" (unless the zero byte ended the header before its
        // "expires"), come back from the file as they were stored.
        ServerLogin nextStart (folder, appWord, "https://127.0.0.1:1");
        EXPECT_EQ (nextStart.getCookies()["a"]["value"].toString(), "1");

        if (piece.bytes[0] != 0)
        {
            // b is compared with what the first instance stored, not with a fixed text, because
            // its replacement characters depend on the piece.
            EXPECT_EQ (nextStart.getCookies()["b"]["value"].toString(), login.getCookies()["b"]["value"].toString());
        }
    }
}

TEST (ServerLoginCookies, EmptyHeaderAndNoUserDetails)
{
    const auto folder = makeSignedInFolder (R"({"old":{"value":"0"}})");
    ServerLogin login (folder, appWord, "https://127.0.0.1:1");
    // An empty header is not a Set-Cookie: store and file stay as they were.
    login.updateCookies ("");
    EXPECT_EQ (login.getCookieHeader(), "Cookie: old=0");
    EXPECT_EQ (readJson (cookiesIn (folder))["old"]["value"].toString(), "0");

    // Before any user details there is no cookie file: the store holds the cookies in memory only.
    const auto empty = makeUserFolder();
    // No credentials file means no cookie file path, so even a persistent cookie stays in memory
    // only.
    ServerLogin signedOut (empty, appWord, "https://127.0.0.1:1");
    signedOut.updateCookies ("a=1; expires=x");
    EXPECT_EQ (signedOut.getCookieHeader(), "Cookie: a=1");
    EXPECT_FALSE (cookiesIn (empty).exists());
}

// Worker threads read the header while the message thread replaces the store.
TEST (ServerLoginCookies, HeaderReadFromOtherThreads)
{
    ServerLogin login (makeSignedInFolder(), appWord, "https://127.0.0.1:1");
    const juce::String first = "Cookie: a=1; b=2", second = "Cookie: c=3";
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, wrong { 0 };
    // Both values are session cookies, so the alternation below never writes a file.
    login.updateCookies ("a=1, b=2");

    std::thread reader ([&]
                        {
                            while (! stop)
                            {
                                const auto header = login.getCookieHeader();

                                // Any header other than the two whole values would be a mix of two
                                // stores, read while one replaced the other.
                                if (header != first && header != second)
                                    ++wrong;

                                ++reads;
                            } });

    // 100 replacements alternate between the two stores on the main thread.
    for (int i = 0; i < 100; ++i)
        login.updateCookies (i % 2 == 0 ? "c=3" : "a=1, b=2");

    // The loop keeps the reader going for at least 1000 reads before it is stopped.
    while (reads < 1000)
        std::this_thread::yield();

    stop = true;
    reader.join();
    EXPECT_EQ (wrong.load(), 0);
}

//==============================================================================
TEST (ServerLoginReplies, SuccessWritesTheFilesItCarries)
{
    const auto folder = makeUserFolder();
    ServerLogin login (folder, appWord, "https://127.0.0.1:1");
    // Before any user details the cookie file path is empty.
    EXPECT_EQ (login.getCookiesFile(), juce::File());

    // JSON comments are accepted. Keys with an underscore become files named with their last
    // underscore turned into a dot, from base64 values. The credentials and cookies keys hold JSON
    // objects, and the cookies object becomes the store at once. A key without an underscore
    // writes nothing.
    login.handleResponse (R"({
        // comments are allowed
        "status": "success",
        "credentials_halvane_json": { "username": "ada@example.com", "firstname": "Ada" },
        "cookies_halvane_json": { "s": { "value": "1" } },
        "avatar_png": "aGVsbG8=",
        "x_y_txt": "d29ybGQ=",
        "nounderscore": "aGVsbG8="
    })");

    EXPECT_EQ (login.getErrorMessage(), "");
    EXPECT_EQ (login.getUsername(), "ada@example.com");
    EXPECT_EQ (login.getFirstName(), "Ada");
    EXPECT_EQ (login.getFullName(), "Ada"); // defaults to the first name
    EXPECT_EQ (login.getCookiesFile(), cookiesIn (folder));
    EXPECT_EQ (login.getAvatarFile(), folder.getChildFile ("avatar.png"));
    EXPECT_EQ (login.getCookieHeader(), "Cookie: s=1");
    EXPECT_EQ (folder.getChildFile ("avatar.png").loadFileAsString(), "hello");
    EXPECT_EQ (folder.getChildFile ("x_y.txt").loadFileAsString(), "world");
    EXPECT_FALSE (folder.getChildFile ("nounderscore").exists());
    // The reply's status field is not copied into the credentials file.
    EXPECT_FALSE (readJson (credentialsIn (folder)).hasProperty ("status"));
}

TEST (ServerLoginReplies, KeysWithPathPartsAreRefused)
{
    const auto folder = makeUserFolder();
    ServerLogin login (folder, appWord, "https://127.0.0.1:1");
    // outside is the parent of the account folder, where a "../" key would land.
    const auto outside = folder.getParentDirectory();
    const auto firstLogLine = logSize();

    // Each key would name a file outside the folder (or the folder itself).
    login.handleResponse (R"({"status":"success",
        "../evil_txt": "ZXZpbA==",
        "sub/../../evil2_txt": "ZXZpbA==",
        "/tmp/evil3_txt": "ZXZpbA==",
        "..\\evil4_txt": "ZXZpbA==",
        "~_txt": "ZXZpbA==",
        "._": "ZXZpbA==",
        "good_txt": "Z29vZA=="})");

    // The one harmless key is still written, so refusing a key does not drop the whole reply.
    EXPECT_EQ (folder.getChildFile ("good.txt").loadFileAsString(), "good");
    EXPECT_FALSE (outside.getChildFile ("evil.txt").exists());
    EXPECT_FALSE (outside.getParentDirectory().getChildFile ("evil2.txt").exists());
    EXPECT_FALSE (juce::File ("/tmp/evil3.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("..\\evil4.txt").exists());
    // Only good.txt is in the folder, because this reply carries no credentials or cookies.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);

    int refusals = 0;

    for (const auto& line : logLinesFrom (firstLogLine))
        if (line.startsWith ("Refused file name in a sign-in reply"))
            ++refusals;

    // Six keys are refused and each logs one line; good_txt is the only one not refused.
    EXPECT_EQ (refusals, 6);
}

TEST (ServerLoginReplies, ErrorsAndOtherBodies)
{
    const auto folder = makeSignedInFolder (R"({"s":{"value":"1"}})");
    ServerLogin login (folder, appWord, "https://127.0.0.1:1");
    const auto credentials = credentialsIn (folder).loadFileAsString();

    login.handleResponse (R"({"status":"error","message":"Wrong e-mail address or password."})");
    EXPECT_EQ (login.getErrorMessage(), "Wrong e-mail address or password.");

    // A message is shown: it keeps its line breaks, and no other control character.
    login.handleResponse (R"({"status":"error","message":"Wrong\u001c e-mail\u001b[2J address.\nTry again."})");
    // Control characters are removed one by one, except the line break. The text that followed
    // ESC, "[2J", stays as plain text.
    EXPECT_EQ (login.getErrorMessage(), "Wrong e-mail[2J address.\nTry again.");

    // A body that is not JSON, a status other than "success", and an empty body all leave the
    // error message empty. They write no file and change neither the credentials nor the cookies.
    for (const auto* body : { "<html>not json</html>", R"({"status":"pending","x_txt":"eA=="})", "" })
    {
        SCOPED_TRACE (body);
        login.handleResponse (body);
        EXPECT_EQ (login.getErrorMessage(), ""); // counts as signed in
        EXPECT_FALSE (folder.getChildFile ("x.txt").exists());
        EXPECT_EQ (credentialsIn (folder).loadFileAsString(), credentials);
        EXPECT_EQ (login.getCookieHeader(), "Cookie: s=1");
    }
}

TEST (ServerLoginReplies, UserDetailsAndTheirDefaults)
{
    struct Case
    {
        const char* what;
        juce::String credentialsText;
        std::string user, first, full;
        bool detailsLoaded;
    };

    // Empty or missing names fall back: the first name to the user name, and the full name to the
    // first name. Text that is not JSON still counts as a loaded file, with all three names empty.
    const Case cases[] = {
        { "all three", R"({"username":"u","firstname":"F","fullname":"F L"})", "u", "F", "F L", true },
        { "comments, first name defaults to the user", "/* x */ {\"username\":\"u\" // y\n}", "u", "u", "u", true },
        { "control characters are dropped", R"({"username":"u\u001c\n","firstname":"F\u001d","fullname":"F\u0007 L\u001e"})", "u", "F", "F L", true },
        { "not JSON gives the defaults", "garbage", "", "", "", true },
        { "no file", {}, "", "", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = makeUserFolder();
        folder.createDirectory();

        if (c.credentialsText.isNotEmpty())
            credentialsIn (folder).replaceWithText (c.credentialsText);

        ServerLogin login (folder, appWord, "https://127.0.0.1:1");
        EXPECT_EQ (login.getUsername(), c.user);
        EXPECT_EQ (login.getFirstName(), c.first);
        EXPECT_EQ (login.getFullName(), c.full);
        // The cookie and avatar paths exist whenever a credentials file was there, even an
        // unreadable one. No cookie file was written, so the store stays void.
        EXPECT_EQ (login.getCookiesFile() != juce::File(), c.detailsLoaded);
        EXPECT_EQ (login.getAvatarFile() != juce::File(), c.detailsLoaded);
        EXPECT_TRUE (login.getCookies().isVoid());
    }
}

// The account files hold the session: they are closed to everyone but the user, even where an
// earlier run or a wide umask left them open.
TEST (ServerLoginReplies, AccountFilesArePrivate)
{
    const auto folder = makeUserFolder();
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    credentialsIn (folder).replaceWithText ("{}");
    ::chmod (credentialsIn (folder).getFullPathName().toRawUTF8(), 0644);
    const auto previousMask = ::umask (0);

    ServerLogin login (folder, appWord, "https://127.0.0.1:1");
    // The constructor closes the existing folder.
    EXPECT_EQ (modeOf (folder), 0700);

    login.handleResponse (R"({"status":"success","credentials_halvane_json":{"username":"u"},"avatar_png":"aGVsbG8=","extra_txt":"eA=="})");
    // A credentials file now exists, so this persistent cookie creates the cookie file.
    login.updateCookies ("a=1; expires=x");
    ::umask (previousMask);

    for (const auto& name : { "credentials_halvane.json", "cookies_halvane.json", "avatar.png", "extra.txt" })
    {
        SCOPED_TRACE (name);
        // Every account file, including the credentials file that was 0644 before, ends at 0600.
        EXPECT_EQ (modeOf (folder.getChildFile (name)), 0600);
    }
}
