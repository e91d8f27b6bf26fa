#pragma once

#include <exception>

namespace Sorvan
{
/** Logs at level ERR an exception caught at a boundary it may not cross; never throws. */
void logCaughtException (const char* where, const std::exception* caught) noexcept;

/** Runs work and keeps any exception it throws from going further: it is logged with where, and
    the result is false. For the boundaries no exception may cross (libcurl's callbacks, pool
    jobs, threads, calls handed to the message thread), each of which then fails only its own
    transfer or job. */
template <typename Work>
bool runCatching (const char* where, Work&& work) noexcept
{
    try
    {
        work();
        return true;
    }
    catch (const std::exception& e)
    {
        logCaughtException (where, &e);
    }
    catch (...)
    {
        logCaughtException (where, nullptr);
    }

    return false;
}
} // namespace Sorvan
