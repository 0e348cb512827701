# Writes the page's copy of the frame format from its one declaration, the
# header the program compiles: each `inline constexpr TYPE kSomeName = N;`
# there becomes SOME_NAME: N of the frozen FrameFormat, its comment with it.
# A constant the page could not take as it is (not a whole number, or not on
# one line) stops the build rather than going missing in the page.
#   cmake -DHEADER=/path/to/analysis/frame.h -DNAME=analysis/frame.h -DOUTPUT=frame_format.js -P frame_format.cmake
file(STRINGS ${HEADER} declarations REGEX "constexpr[^(]* k[A-Z][A-Za-z0-9]* *=")
set(fields "")
foreach(declaration IN LISTS declarations)
  if(NOT declaration MATCHES "^ *inline constexpr [A-Za-z0-9_:]+ k([A-Z][A-Za-z0-9]*) = (-?[0-9]+);( *// *(.*))?$")
    message(FATAL_ERROR "${HEADER}: the page takes a constant of the frame format only as "
                        "`inline constexpr TYPE kName = N;` with N a whole number, not\n  ${declaration}")
  endif()
  set(value ${CMAKE_MATCH_2})
  set(comment "${CMAKE_MATCH_4}")
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" name ${CMAKE_MATCH_1})
  string(TOUPPER ${name} name)
  if(comment STREQUAL "")
    string(APPEND fields "  ${name}: ${value},\n")
  else()
    string(APPEND fields "  ${name}: ${value},  // ${comment}\n")
  endif()
endforeach()
if(fields STREQUAL "")
  message(FATAL_ERROR "${HEADER} declares no constant of the frame format")
endif()

file(WRITE ${OUTPUT}
  "// Made at build time from ${NAME}, the one declaration of the frame\n"
  "// format: change it there. A classic script, loaded before the page's\n"
  "// others, which node's test runner loads as well.\n"
  "'use strict';\n"
  "\n"
  "const FrameFormat = Object.freeze({\n"
  "${fields}"
  "});\n"
  "\n"
  "if (typeof module === 'object' && module.exports) module.exports = FrameFormat;\n")
