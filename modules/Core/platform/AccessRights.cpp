/*
 * Reports which access the effective user has to a path. stat proves that it exists (bit 8), then
 * faccessat with AT_EACCESS tests execute, write and read, each adding its own bit.
 */
#include "AccessRights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
int getAccessRights (const juce::String& path)
{
    const auto* text = path.toRawUTF8();
    struct stat info {};

    if (path.isEmpty() || ::stat (text, &info) != 0)
        return 0;

    const auto granted = [text] (int mode)
    { return ::faccessat (AT_FDCWD, text, mode, AT_EACCESS) == 0; };

    int rights = 8;

    if (granted (X_OK))
        rights |= 1;

    if (granted (W_OK))
        rights |= 2;

    if (granted (R_OK))
        rights |= 4;

    return rights;
}
} // namespace Sorvan::platform
