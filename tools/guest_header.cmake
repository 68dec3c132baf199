# Writes a C++ header with the bytes of an assembled guest program and its
# labels: cmake -DBIN=x.bin -DSYM=x.sym -DOUT=x.h -DNAME=x -DSOURCE=x.asm -P
file(READ "${BIN}" hex HEX)
# Sixteen bytes a line.
string(LENGTH "${hex}" hex_length)
set(bytes "")
set(at 0)
while(at LESS hex_length)
  string(SUBSTRING "${hex}" ${at} 32 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
  string(STRIP "${line}" line)
  string(APPEND bytes "    ${line}\n")
  math(EXPR at "${at} + 32")
endwhile()
set(labels "")
if(EXISTS "${SYM}")
  file(STRINGS "${SYM}" lines)
  foreach(line ${lines})
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+EQU[ \t]+0*([0-9A-Fa-f]+)H")
      string(TOUPPER "${CMAKE_MATCH_1}" label)
      set(value "${CMAKE_MATCH_2}")
      if(value STREQUAL "")
        set(value "0")
      endif()
      string(APPEND labels "inline constexpr int ${label} = 0x${value};\n")
    endif()
  endforeach()
endif()
file(WRITE "${OUT}.tmp"
"// Assembled from ${SOURCE} by pasmo at build time.
#pragma once

#include <cstdint>

namespace guest_${NAME} {

inline constexpr std::uint8_t bytes[] = {
${bytes}};
${labels}
}  // namespace guest_${NAME}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
