#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** Access bits of a path for the effective user, as the file-security check gives them:
    8 exists; 4 read (R_OK); 2 write (W_OK, so a read-only file system denies it too);
    1 list = X_OK (search a folder, execute a file), the POSIX side of the execute/traverse mask.
    0 when the path cannot be found (a dangling link included). Each bit comes from
    faccessat with AT_EACCESS, so the kernel decides with the effective ids, groups,
    capabilities and ACLs. */
int getAccessRights (const juce::String& path);
} // namespace Sorvan::platform
