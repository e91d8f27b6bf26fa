// libFuzzer target for the minidump reader: any bytes, two versions (one that crafted inputs
// can match and one that needs large numbers), no crash, no read outside the input.

#include "MinidumpParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Sorvan::Minidump::hasModuleOfVersion (data, size, "3.1.6");
    Sorvan::Minidump::hasModuleOfVersion (data, size, "65535.65535.65535");
    return 0;
}
