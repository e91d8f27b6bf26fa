# Run with cmake -P at build time: turns the third-party licence texts into one Markdown text, a
# first-level heading per library, and that text into a C++ source the program carries, so that
# the licence dialog needs no file beside the program.
#   -DOUTPUT=<file.cpp> -DMARKDOWN=<file.md> -DFOLDER=<licence folder> -DLICENCES=<heading=file|...>

set (_markdown "")
string (REPLACE "|" ";" LICENCES "${LICENCES}")

foreach (_entry IN LISTS LICENCES)
    string (FIND "${_entry}" "=" _at)
    string (SUBSTRING "${_entry}" 0 ${_at} _heading)
    math (EXPR _after "${_at} + 1")
    string (SUBSTRING "${_entry}" ${_after} -1 _file)
    file (READ "${FOLDER}/${_file}" _text)
    string (APPEND _markdown "# ${_heading}\n\n${_text}\n")
endforeach()

file (WRITE "${MARKDOWN}" "${_markdown}")
file (READ "${MARKDOWN}" _hex HEX)
file (SIZE "${MARKDOWN}" _size)
string (REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string (REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")

file (WRITE "${OUTPUT}.new"
      "// Generated from resources/licenses/ by cmake/LicenceText.cmake; do not edit.\n"
      "extern const unsigned char licenceText[];\n"
      "extern const int licenceTextSize;\n"
      "const unsigned char licenceText[] = {\n${_bytes}0x00 };\n"
      "const int licenceTextSize = ${_size};\n")
file (COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file (REMOVE "${OUTPUT}.new")
