# Libraries from Debian that the system links; scripts/setup installs them.
find_package (PkgConfig REQUIRED)
find_package (Threads REQUIRED)
find_package (CURL REQUIRED)
find_package (ZLIB REQUIRED)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
find_package (Freetype REQUIRED)
find_package (Fontconfig REQUIRED)
find_package (X11 REQUIRED)

pkg_check_modules (WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules (LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules (BLKID REQUIRED IMPORTED_TARGET blkid)

if (CURL_VERSION_STRING VERSION_LESS 7.68)
    message (FATAL_ERROR "libcurl 7.68 or newer is needed (curl_multi_poll and curl_multi_wakeup)")
endif()
