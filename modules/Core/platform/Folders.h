#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/*  The folders that Windows names by well-known ids, answered from the XDG base directories.
    Everything is read from the environment at each call, so a test moves every folder at once by
    setting HOME and the XDG variables. An XDG variable counts only when it holds an absolute
    path; an unknown home gives empty folders, which callers treat as absent.
*/
namespace Sorvan::platform
{
/** $HOME when it is an absolute path, else the account's home from the password database;
    juce::File() when neither is known. */
juce::File getHomeFolder();

/** Roaming application data: $XDG_CONFIG_HOME, else ~/.config. */
juce::File getRoamingAppDataFolder();

/** Common application data (the parent of "$app$"): $XDG_DATA_HOME, else ~/.local/share. */
juce::File getCommonAppDataFolder();

/** Public documents: XDG_DOCUMENTS_DIR from user-dirs.dirs in the roaming folder, else
    ~/Documents. The folder need not exist. */
juce::File getPublicDocumentsFolder();

/** The user's desktop: XDG_DESKTOP_DIR from user-dirs.dirs in the roaming folder, else
    ~/Desktop. The folder need not exist. */
juce::File getDesktopFolder();

/** The folder that user-dirs.dirs in the roaming folder names for the variable
    ("XDG_MUSIC_DIR", ...), else the home folder's child fallbackName. The folder need not
    exist. */
juce::File getUserDirsFolder (const juce::String& variable, const char* fallbackName);

/** Where temporary files of every program go: $TMPDIR, else /tmp. */
juce::File getTemporaryBase();

/** The documents folder that the text of a user-dirs.dirs file names, with a leading $HOME
    replaced by home; "" when the text does not name one usable as an absolute path. The last
    assignment wins, as when a shell sources the file. */
juce::String parseDocumentsFolder (const juce::String& userDirsText, const juce::String& home);

/** As parseDocumentsFolder, for any variable of the file (XDG_DESKTOP_DIR, ...). */
juce::String parseUserDirsFolder (const juce::String& userDirsText, const juce::String& variable, const juce::String& home);

/** The process's private temporary folder ("$tmp$"): made on first use under $TMPDIR, else /tmp
    (installers can be hundreds of MB, too much for the runtime folder's small tmpfs), with mode
    0700, and kept for the rest of the run. It is made again when it has gone or no longer passes
    isPrivateFolder. juce::File() when none can be made.

    The run holds an flock on a lock file in it for as long as the process lives. When the first
    one of a process is made, the folders that ended runs left in the same place are removed:
    only real folders of this user, closed to everyone else, whose lock file no one holds;
    links are not followed. Any thread. */
juce::File getTemporaryFolder();

/** Removes this run's temporary folder with everything in it (links are removed, not followed).
    The application calls it as it ends, after its work has stopped; a folder asked for after that
    is made afresh and left for the next start to remove. A self-update installer started from
    the folder keeps running: the system keeps a running program's file until it ends. Any
    thread. */
void removeTemporaryFolder();

/** Makes a new folder "prefix" + six random characters inside base with mode 0700 and checks
    the result with isPrivateFolder; juce::File() on failure. */
juce::File makePrivateFolder (const juce::File& base, const juce::String& prefix);

/** The path with every symbolic link and "." or ".." resolved, so that two spellings of one folder
    compare equal. The part of the path that does not exist yet is kept as written below its
    deepest existing parent. */
juce::File resolveLinks (const juce::File& path);

/** Every spelling under which the path reaches its folder: as written, then after each symbolic
    link met on the way is replaced by its text (one link at a time, so a link to a link and a
    link inside a folder that another link leads to each give a spelling), and finally with all
    of them resolved. A dangling link is replaced by its text too; a loop stops after 40 links.
    Empty for juce::File(). */
juce::StringArray getPathSpellings (const juce::File& path);

/** The path as a case-blind drive compares names: the case of every letter folded, in any script
    (exFAT folds all of Unicode), and the dots that end a name dropped (the kernel's exFAT and FAT
    drivers ignore them). Two paths that give the same text may name one entry there. */
juce::String caseBlindPath (const juce::String& path);

/** Whether the two paths name one entry on disk, as the file system says: the same device and
    inode (of the entry itself: a link at the end is not followed, links on the way are). Where a
    drive gives each spelling of one entry an inode of its own (exFAT through FUSE, which takes
    "Pad.fxp" and "pad.fxp" for one file), two spellings in one folder that fold alike
    (caseBlindPath) are one entry when the folder does not list both. A path that is not there is
    no entry. */
bool isSameEntry (const juce::File& a, const juce::File& b);

/** Whether the folder of path lists an entry of exactly path's name (as bytes): false for a
    second spelling that a case-blind drive finds but does not list, and for a folder that cannot
    be listed. */
bool isListedAs (const juce::File& path);

/** How a folder stands to another. */
enum class FolderRelation
{
    apart,
    same,   ///< one folder
    inside, ///< the folder lies inside the other one
    holds   ///< the other one lies inside the folder
};

/** How folder stands to other, whichever way each is written: any spelling of one
    (getPathSpellings) against any of the other, compared as caseBlindPath gives them, since a
    case-blind drive takes "Samples" and "samples", or "BIBLIOTHÈQUE" and "Bibliothèque", for
    one folder. "Keys library 2" beside "Keys library" is apart. */
FolderRelation relateFolders (const juce::File& folder, const juce::File& other);

/** Makes a symbolic link at link that leads to text, written as given (relative or absolute);
    false when anything is already at link or the link cannot be made. */
bool createLink (const juce::File& link, const juce::String& text);

/** The text of the symbolic link at link as its bytes stand, which need not be UTF-8 (the
    framework's reading gives U+FFFD for what is not); nothing when link is no link. */
std::optional<std::string> readLinkBytes (const juce::File& link);

/** As createLink, with the link's text as bytes, so that a link is copied byte for byte. */
bool createLinkFromBytes (const juce::File& link, const std::string& bytes);

/** True when the path (after links) is a plain file, not a folder, a named pipe, a socket or a
    device: only such a file has an end that a copy can reach. */
bool isRegularFile (const juce::File& file);

/** True when the folder's entries can be read. A folder that cannot be read lists as empty, so
    whoever moves or copies a tree asks this before taking an empty listing at its word. */
bool canListFolder (const juce::File& folder);

/** True when the path is a real folder (not a symbolic link) owned by the effective user and
    closed to group and others. */
bool isPrivateFolder (const juce::File& folder);
} // namespace Sorvan::platform
