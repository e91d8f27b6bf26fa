#pragma once

#include <ImageFormatList.h>
#include <WEBPImageFormat.h>

#include <memory>
#include <mutex>

namespace halvane::test
{
/** Adds WebP to the process-wide image format list, once per test binary, as the application
    does at its start. Only for binaries that link the widget library. */
inline void registerWebPOnce()
{
    static std::once_flag once;
    std::call_once (once, []
                    { Sorvan::registerImageFileFormat (std::make_unique<gin::WEBPImageFormat>()); });
}
} // namespace halvane::test
