/*
 * The entry point for test binaries that open windows, so DISPLAY is kept.
 */
#include "TestMain.h"

int main (int argc, char** argv)
{
    return halvane::test::runAllTests (argc, argv, true);
}
