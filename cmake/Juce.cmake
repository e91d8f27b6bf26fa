# The JUCE 8 modules, built once as a plain static library (juce_static).
# scripts/setup puts the module sources into the cache folder; nothing of JUCE is committed.

if (DEFINED ENV{HALVANE_CACHE})
    set (_halvane_cache "$ENV{HALVANE_CACHE}")
else()
    set (_halvane_cache "$ENV{HOME}/.cache/halvane")
endif()
set (HALVANE_JUCE_MODULES "${_halvane_cache}/juce/modules" CACHE PATH "Folder of the JUCE 8 module sources")

if (NOT EXISTS "${HALVANE_JUCE_MODULES}/juce_core/juce_core.h")
    message (FATAL_ERROR "JUCE modules not found in ${HALVANE_JUCE_MODULES}: run scripts/setup first")
endif()

set (HALVANE_JUCE_MODULE_NAMES
     juce_core juce_events juce_data_structures juce_cryptography
     juce_graphics juce_gui_basics juce_gui_extra)

set (_juce_sources "${HALVANE_JUCE_MODULES}/juce_core/juce_core_CompilationTime.cpp"
                   "${HALVANE_JUCE_MODULES}/juce_graphics/juce_graphics_Harfbuzz.cpp"
                   "${HALVANE_JUCE_MODULES}/juce_graphics/juce_graphics_Sheenbidi.c")
foreach (module IN LISTS HALVANE_JUCE_MODULE_NAMES)
    list (APPEND _juce_sources "${HALVANE_JUCE_MODULES}/${module}/${module}.cpp")
endforeach()

add_library (juce_static STATIC ${_juce_sources})

target_include_directories (juce_static SYSTEM PUBLIC "${HALVANE_JUCE_MODULES}")

set (_juce_definitions
     JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
     JUCE_STANDALONE_APPLICATION=1
     JUCE_WEB_BROWSER=0
     JUCE_USE_CURL=0
     JUCE_MODAL_LOOPS_PERMITTED=1)
foreach (module IN LISTS HALVANE_JUCE_MODULE_NAMES)
    list (APPEND _juce_definitions JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

# Every translation unit that includes JUCE must see the same settings: the debug flag changes
# class layouts (leak detectors), so it is public too.
target_compile_definitions (juce_static PUBLIC ${_juce_definitions}
                            $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>)

# The framework is not ours: no warnings, and optimised even in debug builds.
target_compile_options (juce_static PRIVATE -w -O2 -g0)

target_link_libraries (juce_static PUBLIC
    Threads::Threads ${CMAKE_DL_LIBS} rt
    Freetype::Freetype Fontconfig::Fontconfig
    PNG::PNG JPEG::JPEG ZLIB::ZLIB)
target_include_directories (juce_static PRIVATE ${X11_INCLUDE_DIR})
