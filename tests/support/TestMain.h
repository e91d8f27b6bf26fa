#pragma once

namespace halvane::test
{
/** The body of every test binary's main: GoogleTest, a private home for the whole process and
    the framework's message manager on this thread. Binaries without windows run with no DISPLAY,
    as they would on a server, so a hidden dependence on X shows up as a failure.
*/
int runAllTests (int argc, char** argv, bool needsDisplay);
} // namespace halvane::test
