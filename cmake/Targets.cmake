# Helpers for the project's own targets. The framework's sources are not ours and keep their
# own warnings (juce_static builds with none).

function (halvane_target_warnings target)
    target_compile_options (${target} PRIVATE -Wall -Wextra)
endfunction()

function (halvane_target_defaults target)
    halvane_target_warnings (${target})
    if (CMAKE_BUILD_TYPE STREQUAL "Debug")
        target_compile_options (${target} PRIVATE -Og)
    endif()
endfunction()

# A subsystem's static library from every source file in its folder. Sources are found by
# globbing, so adding a class is adding its two files. A folder without sources yet gives an
# interface library with the same name, so its users link it all the same. EXCLUDE names
# sub-folders that build into a library of their own; SOURCE_DIR globs another folder than the
# current one (the include root stays the current folder).
function (halvane_add_library target)
    cmake_parse_arguments (ARG "" "SOURCE_DIR" "LINKS;OBJECTS;EXCLUDE" ${ARGN})
    if (NOT ARG_SOURCE_DIR)
        set (ARG_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    file (GLOB_RECURSE _sources CONFIGURE_DEPENDS "${ARG_SOURCE_DIR}/*.cpp" "${ARG_SOURCE_DIR}/*.c")
    foreach (excluded IN LISTS ARG_EXCLUDE)
        list (FILTER _sources EXCLUDE REGEX "^${ARG_SOURCE_DIR}/${excluded}/")
    endforeach()
    set (_objects)
    foreach (objects IN LISTS ARG_OBJECTS)
        list (APPEND _objects $<TARGET_OBJECTS:${objects}>)
    endforeach()

    if (NOT _sources AND NOT _objects)
        add_library (${target} INTERFACE)
        target_include_directories (${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
        target_link_libraries (${target} INTERFACE ${ARG_LINKS} ${ARG_OBJECTS})
        return()
    endif()

    add_library (${target} STATIC ${_sources} ${_objects})
    halvane_target_defaults (${target})
    target_include_directories (${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries (${target} PUBLIC ${ARG_LINKS})
    foreach (objects IN LISTS ARG_OBJECTS)
        # Usage requirements (include folders) of the object library, without linking it twice.
        target_include_directories (${target} PUBLIC $<TARGET_PROPERTY:${objects},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
endfunction()
