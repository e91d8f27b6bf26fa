#pragma once

/*  Every key of the main settings file "settings.json", a JSON pointer each, with its type and
    default. A missing key reads as its default; every writer saves the whole file right after a
    change (through MainSettings).
*/
namespace SettingsKeys
{
/** Text, the user-content base folder; default: documents/Sorvan/User Content. Written by the
    settings page's "User Folder" row, passed on to the product manager. */
inline constexpr const char* userPath = "/userpath";

/** Text, the VST2 plug-in folder; default: the plug-in folder layer's VST2 folder. Written by
    the settings page's "VST2 Folder" row, passed on to the product manager. */
inline constexpr const char* vst2Path = "/vst2path";

/** Bool, default true: ask before uninstalling and cancelling (MainComponent::showConfirmationFrom). */
inline constexpr const char* confirmDestructive = "/confirmDestructive";

/** Bool, default true: a desktop notification after downloads. */
inline constexpr const char* notifications = "/notifications";

/** Bool, default true: update products automatically. */
inline constexpr const char* autoUpdate = "/autoupdate";

/** Text, the family page the sidebar selected last; default empty (the first family). */
inline constexpr const char* selectedFamily = "/ui/selectedFamily";

/** Int (32 bit), the fingerprint of the licence agreement the user accepted; default 0. */
inline constexpr const char* eulaVersion = "/eula_version";

/** Int64, milliseconds since 1970 of the newest crash dump uploaded; default 0. */
inline constexpr const char* lastCrashUpload = "/lastCrashUpload";

/** Bool, default false: the one-time copy of older user content has run. */
inline constexpr const char* movedUserContent = "/movedUserContent";

/** Text, the main window's state as the framework writes it; default empty. */
inline constexpr const char* windowPos = "/windowPos";

/** Bool flags of the flagship's legacy passes, followed by the product name in lower case;
    default false; read and written by product management. */
inline constexpr const char* renamePrefix = "/rename/";
inline constexpr const char* renameTranceGatePrefix = "/rename_tg/";
inline constexpr const char* mergePrefix = "/merge/";
} // namespace SettingsKeys
