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

# The sources must carry exactly the framework patches of this checkout (patches/juce): the
# stamp scripts/setup wrote when it applied them is compared with the patch files here.
file (GLOB _juce_patches LIST_DIRECTORIES false "${CMAKE_SOURCE_DIR}/patches/juce/*.patch")
list (SORT _juce_patches)
set (_juce_patch_stamp "")
foreach (patch_file IN LISTS _juce_patches)
    file (SHA256 "${patch_file}" _patch_hash)
    get_filename_component (_patch_name "${patch_file}" NAME)
    if (NOT _juce_patch_stamp STREQUAL "")
        string (APPEND _juce_patch_stamp "\n")
    endif()
    string (APPEND _juce_patch_stamp "${_patch_hash}  ${_patch_name}")
endforeach()
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_juce_patches}
              "${CMAKE_SOURCE_DIR}/patches/juce" "${HALVANE_JUCE_MODULES}/../PATCHES")
set (_juce_applied_stamp "")
if (EXISTS "${HALVANE_JUCE_MODULES}/../PATCHES")
    file (READ "${HALVANE_JUCE_MODULES}/../PATCHES" _juce_applied_stamp)
endif()
if (NOT _juce_applied_stamp STREQUAL _juce_patch_stamp)
    message (FATAL_ERROR "The JUCE sources in ${HALVANE_JUCE_MODULES} do not carry this checkout's "
                         "framework patches (patches/juce): run scripts/setup")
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
