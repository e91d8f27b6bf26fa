#pragma once

/*  The words that name this application to the maker's servers and in its own texts. The servers
    match them exactly, so each is defined here once and every request takes it from here.
*/
namespace Sorvan::AppInfo
{
/** The application's name as shown to the user. */
inline constexpr const char* applicationName = "Sorvan Halvane";

/** The application's version. */
inline constexpr const char* version = "3.1.6";

/** The application word: the servers' name for this application (sign-in path, file names,
    user agent of content requests). */
inline constexpr const char* applicationWord = "halvane";

/** The platform word of the servers' product paths. */
inline constexpr const char* platformWord = "windows";

/** The OS word of the sign-in and update requests. */
inline constexpr const char* osWord = "win";
} // namespace Sorvan::AppInfo
