#include "ServerLogin.h"

#include "AtomicFile.h"
#include "JsonFile.h"
#include "Logging.h"
#include "ReplyReader.h"
#include "ServerPaths.h"
#include "Utilities.h"

#include <juce_cryptography/juce_cryptography.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan
{
namespace
{
constexpr int connectTimeoutMs = 3000;
constexpr int shutdownTimeoutMs = 1000;
constexpr int concurrentRequests = 10;

// A sign-in reply carries the user's details, cookies and picture: far below this.
constexpr juce::int64 maxAccountReplyBytes = juce::int64 (16) << 20;

const juce::Identifier valueProperty ("value");
const juce::Identifier expiresProperty ("expires");

/** The session lives in the account files: the folder is closed to everyone but its owner. */
void makeFolderPrivate (const juce::File& folder)
{
    if (folder == juce::File())
        return;

    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);
}

/** Writes an account file with mode 0600. The file is created with that mode before the atomic
    replacement (which keeps the old file's bits), and a file left with wider bits by an earlier
    run is narrowed. */
template <typename Writer>
bool writePrivateFile (const juce::File& folder, const juce::File& file, Writer&& writer)
{
    makeFolderPrivate (folder);
    const auto pathText = file.getFullPathName();
    const auto* path = pathText.toRawUTF8();

    if (! file.exists())
    {
        const auto fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);

        if (fd >= 0)
            ::close (fd);
    }

    const auto written = writer();
    ::chmod (path, S_IRUSR | S_IWUSR);
    return written;
}

bool writeJson (const juce::File& folder, const juce::File& file, const juce::var& value)
{
    const auto text = juce::JSON::toString (value, false, 15);
    return writePrivateFile (folder, file, [&]
                             { return overwriteFileWithText (file, text, false, false, nullptr); });
}

/** A reply key becomes a file name; only a plain name that stays a direct child of the folder is
    accepted, so a server reply cannot write anywhere else. */
bool isPlainChildName (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || ! isPlainName (name))
        return false;

    return folder.getChildFile (name).getParentDirectory() == folder;
}

/** Splits a joined Set-Cookie value into its cookies. A comma separates two cookies only when
    the text after it (past spaces) reaches an "=" before any "," or ";", so the comma of an
    expires date stays inside its cookie. */
juce::StringArray splitSetCookie (const juce::String& header)
{
    juce::StringArray pieces;
    const auto text = header.toStdString();
    const auto length = text.size();
    size_t start = 0;

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != ',')
            continue;

        auto next = i + 1;

        while (next < length && text[next] == ' ')
            ++next;

        auto end = next;

        while (end < length && text[end] != '=' && text[end] != ',' && text[end] != ';')
            ++end;

        if (end < length && text[end] == '=')
        {
            pieces.add (juce::String::fromUTF8 (text.data() + start, (int) (i - start)));
            start = next;
            i = next - 1;
        }
    }

    pieces.add (juce::String::fromUTF8 (text.data() + start, (int) (length - start)));
    return pieces;
}

juce::String responseHeader (const DownloadManager::DownloadResult& result, const char* name)
{
    return result.headers.getValue (name, {});
}

juce::var parseJsonText (const juce::String& text, const juce::String& what)
{
    return parseJsonOrRefuse (stripJsonComments (text), what);
}

/** True when the cookie may go into a Cookie header line: a control character (CR or LF above
    all) in its name or value would end that line early and start a header of its own. A refused
    cookie is logged, without its text, which could break the log's lines as well. */
bool isSendableCookie (const juce::String& name, const juce::String& value)
{
    const auto hasControlCharacter = [] (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return true;

        return false;
    };

    if (! hasControlCharacter (name) && ! hasControlCharacter (value))
        return true;

    Logging::logMessage ("Ignored a cookie with a control character in its name or value", LogLevel::warning);
    return false;
}

/** A new empty JSON object (the var shares ownership of it). */
juce::var makeObject()
{
    const juce::DynamicObject::Ptr object (new juce::DynamicObject());
    return juce::var (object.get());
}
} // namespace

//==============================================================================
ServerLogin::ServerLogin (juce::File userFolderToUse, juce::String appIdToUse, juce::String serverUrlToUse)
    : userFolder (std::move (userFolderToUse))
    , appId (std::move (appIdToUse))
    , serverUrl (std::move (serverUrlToUse))
    , downloadManager (connectTimeoutMs, shutdownTimeoutMs)
{
    downloadManager.setMaxConcurrentDownloads (concurrentRequests);
    downloadManager.addListener (this);

    // An empty folder is no folder: its children would land in the file system's root.
    if (userFolder != juce::File())
    {
        makeFolderPrivate (userFolder);
        credentialsFile = userFolder.getChildFile ("credentials_" + appId + ".json");
    }

    reloadUserInfo();
}

ServerLogin::~ServerLogin()
{
    downloadManager.removeListener (this);
}

//==============================================================================
void ServerLogin::reloadUserInfo()
{
    username.clear();
    cookiesFile = juce::File();
    avatarFile = juce::File();

    const auto credentialsText = credentialsFile == juce::File() ? juce::String() : credentialsFile.loadFileAsString();

    if (credentialsText.isNotEmpty())
    {
        const auto details = parseJsonText (credentialsText, "credentials file");
        // The server wrote these; they are shown.
        username = withoutControlCharacters (details.getProperty ("username", juce::String()).toString()).toStdString();
        firstName = withoutControlCharacters (details.getProperty ("firstname", juce::String (username)).toString()).toStdString();
        fullName = withoutControlCharacters (details.getProperty ("fullname", juce::String (firstName)).toString()).toStdString();
        cookiesFile = userFolder.getChildFile ("cookies_" + appId + ".json");
        avatarFile = userFolder.getChildFile ("avatar.png");
    }

    cookies = juce::var();
    const auto cookiesText = cookiesFile == juce::File() ? juce::String() : cookiesFile.loadFileAsString();

    if (cookiesText.isNotEmpty())
        cookies = parseJsonText (cookiesText, "cookie file");

    if (auto* store = cookies.getDynamicObject())
    {
        juce::StringArray refused;

        for (const auto& cookie : store->getProperties())
            if (! isSendableCookie (cookie.name.toString(), cookie.value.getProperty (valueProperty, {}).toString()))
                refused.add (cookie.name.toString());

        for (const auto& name : refused)
            store->removeProperty (name);
    }

    refreshCookieHeader();
}

//==============================================================================
int ServerLogin::loginWithCredentials (juce::String user, juce::String password, juce::String extraPostData, Callback callback)
{
    errorMessage.clear();
    ++signInsStarted;

    auto body = extraPostData;

    if (user.isNotEmpty())
    {
        body << "&username=" << juce::URL::addEscapeChars (user, true, false);

        if (password.isNotEmpty())
            body << "&password=" << juce::URL::addEscapeChars (password, true, false);
    }

    juce::MemoryBlock avatar;

    if (avatarFile != juce::File() && avatarFile.loadFileAsData (avatar) && avatar.getSize() > 0)
        body << "&avatar=" << juce::MD5 (avatar).toHexString();

    return downloadManager.startAsyncDownload (
        serverUrl + "/login/" + appId + "/",
        body,
        [this, callback = std::move (callback)] (DownloadResult result)
        { handleLoginReply (result, callback); },
        nullptr,
        getCookieHeader(),
        { "sign-in reply", maxAccountReplyBytes });
}

int ServerLogin::loginWithStoredSession (Callback callback)
{
    if (cookies.isVoid())
        return -1;

    return loginWithCredentials ({}, {}, {}, std::move (callback));
}

void ServerLogin::handleLoginReply (const DownloadResult& result, const Callback& callback)
{
    // The body first: on the first sign-in it writes the credentials file, and only then is there
    // a cookie file for the Set-Cookie header's persistent cookies.
    if (result.succeeded)
    {
        handleResponse (result.body.toString());
        updateCookies (responseHeader (result, "set-cookie").toStdString());
    }
    else
    {
        errorMessage = result.errorText.toStdString();
    }

    if (callback != nullptr)
        callback (result);
}

//==============================================================================
void ServerLogin::logout()
{
    downloadManager.startAsyncDownload (
        serverUrl + "/logout/",
        {},
        [this, signIns = signInsStarted] (DownloadResult result)
        { handleLogoutReply (result, signIns); },
        nullptr,
        getCookieHeader(),
        { "sign-out reply", maxAccountReplyBytes });

    // Signing out must not depend on the server being reachable: the session is forgotten here,
    // so the next start cannot sign in silently with it.
    cookies = juce::var();
    refreshCookieHeader();
    deleteCookieFile();
}

void ServerLogin::handleLogoutReply (const DownloadResult& result, int signInsAtSignOut)
{
    // Its Set-Cookie would delete the new session's cookies and its body would rewrite that
    // session's files.
    if (signInsStarted != signInsAtSignOut)
    {
        Logging::logMessage ("Ignored the reply of a sign-out that a sign-in followed", LogLevel::info);
        return;
    }

    if (result.succeeded)
    {
        updateCookies (responseHeader (result, "set-cookie").toStdString());
        handleResponse (result.body.toString(), "sign-out reply");
    }
    else
    {
        errorMessage = result.errorText.toStdString();
    }
}

void ServerLogin::deleteCookieFile()
{
    // The file may exist while no user details are loaded (a damaged credentials file).
    if (userFolder != juce::File())
        userFolder.getChildFile ("cookies_" + appId + ".json").deleteFile();

    if (cookiesFile != juce::File())
        cookiesFile.deleteFile();
}

//==============================================================================
int ServerLogin::serverGet (juce::String fullUrl, Callback callback, ReplyKind reply)
{
    return downloadManager.startAsyncDownload (
        fullUrl,
        {},
        [this, callback = std::move (callback)] (DownloadResult result)
        { handleGetReply (result, callback); },
        nullptr,
        getCookieHeader(),
        std::move (reply));
}

void ServerLogin::handleGetReply (const DownloadResult& result, const Callback& callback)
{
    if (result.succeeded)
        updateCookies (responseHeader (result, "set-cookie").toStdString());
    else
        errorMessage = result.errorText.toStdString();

    if (callback != nullptr)
        callback (result);
}

//==============================================================================
void ServerLogin::handleResponse (juce::String body, const juce::String& what)
{
    errorMessage.clear();

    if (body.isEmpty())
        return;

    const auto reply = parseJsonText (body, what);
    const auto status = reply.getProperty ("status", {}).toString();

    if (status == "success")
    {
        auto* object = reply.getDynamicObject();

        if (object == nullptr)
            return;

        object->removeProperty ("status");
        const auto properties = object->getProperties(); // a copy: the walk must not see changes

        for (const auto& property : properties)
            writeReplyFile (property.name.toString(), property.value);

        reloadUserInfo();
    }
    else if (status == "error")
    {
        errorMessage = withoutControlCharacters (reply.getProperty ("message", {}).toString(), true).toStdString();
    }
}

void ServerLogin::writeReplyFile (const juce::String& key, const juce::var& value)
{
    if (! key.containsChar ('_'))
        return;

    const auto extension = key.fromLastOccurrenceOf ("_", false, false);
    const auto fileName = key.replace ("_" + extension, "." + extension);

    if (! isPlainChildName (userFolder, fileName))
    {
        Logging::logMessage ("Refused file name in a sign-in reply: " + fileName.quoted(), LogLevel::error);
        return;
    }

    const auto file = userFolder.getChildFile (fileName);
    bool written = false;

    if (extension == "json")
    {
        written = writeJson (userFolder, file, value);
    }
    else
    {
        const auto bytes = decodeBase64 (value.toString().toStdString());
        written = writePrivateFile (userFolder, file, [&]
                                    { return overwriteFileWithData (file, bytes.data(), bytes.size()); });
    }

    if (! written)
        Logging::logMessage ("Error overwriting file: " + fileName, LogLevel::error);
    else if (! file.existsAsFile())
        Logging::logMessage (fileName + " written but it does not exist.", LogLevel::error);
}

//==============================================================================
void ServerLogin::updateCookies (std::string header)
{
    if (header.empty())
        return;

    try
    {
        cookies = makeObject(); // cookies from earlier headers that are not repeated are gone
        auto* store = cookies.getDynamicObject();

        for (const auto& piece : splitSetCookie (juce::String::fromUTF8 (header.data(), (int) header.size())))
        {
            auto parts = juce::StringArray::fromTokens (piece, ";", {});
            parts.trim();

            const auto name = parts[0].upToFirstOccurrenceOf ("=", false, false);
            const auto value = parts[0].fromFirstOccurrenceOf ("=", false, false);

            // A nameless cookie cannot be sent back, and an empty property name would make the
            // whole cookie file unreadable on the next load.
            if (name.isEmpty())
            {
                Logging::logMessage ("Ignored a cookie without a name", LogLevel::warning);
                continue;
            }

            if (! isSendableCookie (name, value))
                continue;

            if (value == "deleted")
            {
                store->removeProperty (name);
                continue;
            }

            // Names are plain properties: a "/" or "~" in a cookie name must not nest the entry.
            auto entry = store->getProperty (name);

            if (! entry.isObject())
            {
                entry = makeObject();
                store->setProperty (name, entry);
            }

            entry.getDynamicObject()->setProperty (valueProperty, value);

            for (int i = 1; i < parts.size(); ++i)
                if (parts[i].upToFirstOccurrenceOf ("=", false, false) == "expires")
                    entry.getDynamicObject()->setProperty (expiresProperty, parts[i].fromFirstOccurrenceOf ("=", false, false));
        }

        // Only cookies with an expiry outlive the run; session cookies stay in memory.
        const auto persistentCookies = makeObject();
        auto* persistent = persistentCookies.getDynamicObject();

        for (auto& cookie : store->getProperties())
        {
            if (auto* entry = cookie.value.getDynamicObject(); entry != nullptr && entry->hasProperty (expiresProperty))
            {
                entry->removeProperty (expiresProperty);
                auto saved = makeObject();
                saved.getDynamicObject()->setProperty (valueProperty, entry->getProperty (valueProperty));
                persistent->setProperty (cookie.name, saved);
            }
        }

        saveCookies (persistentCookies);
    }
    catch (...)
    {
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
    }

    refreshCookieHeader();
}

void ServerLogin::saveCookies (const juce::var& persistentCookies)
{
    if (cookiesFile == juce::File())
        return;

    // Deleted first, so a failed write leaves no session on disk rather than an outdated one.
    cookiesFile.deleteFile();

    if (! writeJson (userFolder, cookiesFile, persistentCookies))
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
}

//==============================================================================
juce::String ServerLogin::getCookieHeader() const
{
    const juce::ScopedLock sl (cookieHeaderLock);
    return cookieHeader;
}

void ServerLogin::refreshCookieHeader()
{
    juce::StringArray pairs;

    if (auto* store = cookies.getDynamicObject())
        for (const auto& cookie : store->getProperties())
            pairs.add (cookie.name.toString() + "=" + cookie.value.getProperty (valueProperty, {}).toString());

    const auto header = pairs.isEmpty() ? juce::String() : "Cookie: " + pairs.joinIntoString ("; ");

    const juce::ScopedLock sl (cookieHeaderLock);
    cookieHeader = header;
}

//==============================================================================
void ServerLogin::cancelAllRequests()
{
    downloadManager.removeListener (this);
    downloadManager.cancelAllDownloads();
}

void ServerLogin::allDownloadsFinished()
{
}

void ServerLogin::downloadProgress (const juce::URL& url, juce::int64 current, juce::int64 total, juce::int64 delta)
{
    if (onProgress != nullptr)
        onProgress (url, current, total, delta);
}
} // namespace Sorvan
