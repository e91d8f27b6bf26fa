/*
 * Reports administrator rights by whether the effective user id is root's (0).
 */
#include "ElevationLauncher.h"

#include <unistd.h>

namespace Sorvan::platform
{
bool isRunningAsRoot()
{
    return ::geteuid() == 0;
}
} // namespace Sorvan::platform
