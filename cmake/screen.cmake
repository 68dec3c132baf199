# Character-set glyphs: the drawings in src/display/glyphs/ become the
# initialiser of trs_char_data at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE PELION_GLYPH_FILES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/src/display/glyphs/*.txt")
set(PELION_GLYPH_TABLE "${CMAKE_BINARY_DIR}/generated/trs_char_data.inc")
add_custom_command(
  OUTPUT "${PELION_GLYPH_TABLE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/glyphgen.py"
          "${CMAKE_SOURCE_DIR}/src/display/glyphs" "${PELION_GLYPH_TABLE}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/glyphgen.py" ${PELION_GLYPH_FILES}
  COMMENT "Generating the character-set table from the glyph drawings"
  VERBATIM)
set_source_files_properties("${PELION_GLYPH_TABLE}" PROPERTIES GENERATED TRUE
                                                               HEADER_FILE_ONLY TRUE)
target_sources(pelion_machine PRIVATE "${PELION_GLYPH_TABLE}")

# Character-set sheets for the reference pictures in docs/screenshots.
if(PELION_HOST)
  add_executable(pelion_charset_sheet EXCLUDE_FROM_ALL
                 "${CMAKE_SOURCE_DIR}/tools/charset_sheet.cpp")
  target_compile_options(pelion_charset_sheet PRIVATE ${PELION_WARNINGS})
  target_link_libraries(pelion_charset_sheet PRIVATE pelion_sdl)
endif()
