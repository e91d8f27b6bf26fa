#pragma once

#include "DownloadManager.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace Sorvan
{
/** The client of the user's account on the application server: signs in with an e-mail address
    and password or with the session cookies kept from an earlier run, keeps the user's details,
    picture and persistent session cookies as files in the user folder, signs out, builds the
    Cookie header for other requests and makes authenticated GET requests.

    Every request runs on a thread of the login's own download manager; replies, file writes and
    changes of the cookie store happen on the message thread. Everything except getCookieHeader()
    is called on the message thread.

    The account files hold the session, so they are created with mode 0600 and the user folder is
    kept at 0700. The password is only ever put into the request body: it is neither stored nor
    logged.
*/
class ServerLogin : public DownloadManager::Listener
{
public:
    using DownloadResult = DownloadManager::DownloadResult;
    using Callback = std::function<void (DownloadResult)>;

    /** userFolder: where every account file lives (the settings folder); appId: the application
        word; serverUrl: the application server's https base address, without a trailing "/". */
    ServerLogin (juce::File userFolder, juce::String appId, juce::String serverUrl);

    /** Stops the running requests; their replies are not delivered. */
    ~ServerLogin() override;

    /** Signs in. The form body is extraPostData, then "&username=", then "&password=" (only
        with a user), then "&avatar=" + the MD5 of the stored picture; names and passwords are
        percent-escaped. The reply is applied, then the callback gets the result (message thread).
        Returns the request id. */
    int loginWithCredentials (juce::String user, juce::String password, juce::String extraPostData, Callback callback);

    /** Signs in with the stored cookies; -1 (nothing sent, no callback) while the cookie store is
        void. */
    int loginWithStoredSession (Callback callback);

    /** Sends the sign-out with the current Cookie header, then forgets the session at once: the
        store becomes void and the cookie file is deleted, whether or not the server answers. Its
        reply is dropped once a sign-in has started since: it speaks of the session that ended. */
    void logout();

    /** An authenticated GET of the complete address; a Set-Cookie of its reply replaces the store.
        The reply kind names the reply and bounds its body. Returns the request id. */
    int serverGet (juce::String fullUrl, Callback callback, ReplyKind reply = {});

    /** "Cookie: " + name=value pairs joined with "; ", or "" when the store holds no cookie.
        Any thread. */
    juce::String getCookieHeader() const;

    /** Stops listening to the download manager for good and drops every pending request; their
        replies are never delivered. */
    void cancelAllRequests();

    /** Re-reads the user details and the cookie file. */
    void reloadUserInfo();

    /** Applies a sign-in or sign-out reply body: a success writes the files it carries, an error
        sets the error message. what names the reply in the log line of a refused body. */
    void handleResponse (juce::String body, const juce::String& what = "sign-in reply");

    /** Replaces the cookie store from a Set-Cookie value (repeated headers joined with ",") and
        saves the cookies that carry an expires attribute. An empty value changes nothing. */
    void updateCookies (std::string header);

    //==============================================================================
    void allDownloadsFinished() override;
    void downloadProgress (const juce::URL& url, juce::int64 current, juce::int64 total, juce::int64 delta) override;

    //==============================================================================
    // Message thread.
    const std::string& getUsername() const noexcept { return username; }
    const std::string& getFirstName() const noexcept { return firstName; }
    const std::string& getFullName() const noexcept { return fullName; }

    /** The text of the last failure; "" after a reply body was applied without an error. */
    const std::string& getErrorMessage() const noexcept { return errorMessage; }

    const juce::File& getUserFolder() const noexcept { return userFolder; }

    /** The application server's base address that the login was made with. */
    const juce::String& getServerUrl() const noexcept { return serverUrl; }
    const juce::File& getCredentialsFile() const noexcept { return credentialsFile; }

    /** juce::File() while no user details are loaded. */
    const juce::File& getCookiesFile() const noexcept { return cookiesFile; }
    const juce::File& getAvatarFile() const noexcept { return avatarFile; }

    /** The cookie store: void when nothing was loaded or received, else an object of cookie name
        -> {"value"}. */
    const juce::var& getCookies() const noexcept { return cookies; }

    /** Receives the download manager's progress reports when set (message thread). */
    std::function<void (juce::URL, juce::int64, juce::int64, juce::int64)> onProgress;

private:
    void handleLoginReply (const DownloadResult& result, const Callback& callback);
    void handleLogoutReply (const DownloadResult& result, int signInsAtSignOut);
    void handleGetReply (const DownloadResult& result, const Callback& callback);

    /** Writes one file of a success reply; a refused name or a failed write is logged. */
    void writeReplyFile (const juce::String& key, const juce::var& value);

    void saveCookies (const juce::var& persistentCookies);
    void deleteCookieFile();
    void refreshCookieHeader();

    juce::File userFolder;
    juce::String appId;
    juce::String serverUrl;
    std::string firstName;
    std::string fullName;
    std::string errorMessage;
    std::string username;
    juce::File cookiesFile;
    juce::File credentialsFile;
    juce::File avatarFile;
    DownloadManager downloadManager;
    juce::var cookies;

    // Counts the sign-ins started, so a sign-out's late reply cannot end the session after it.
    int signInsStarted = 0;

    // Worker threads read the header while the message thread replaces the store: they get this
    // copy, rebuilt under the lock after every change of the store.
    juce::CriticalSection cookieHeaderLock;
    juce::String cookieHeader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServerLogin)
};
} // namespace Sorvan
