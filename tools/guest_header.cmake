# Writes a C++ header with the bytes of an assembled guest program and its
# labels: cmake -DBIN=x.bin -DSYM=x.sym -DOUT=x.h -DNAME=x -DSOURCE=x.asm -P
file(READ "${BIN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " bytes "${bytes}")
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
