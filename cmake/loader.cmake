# Regenerates the committed bytes of the built-in ROM programs from their
# Z80 sources (needs pasmo): cmake --build <dir> --target rom_bytes
add_custom_target(rom_bytes
  COMMAND sh "${CMAKE_SOURCE_DIR}/tools/gen_rom_bytes.sh"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Assembling src/core/rom/*.asm into src/core/rom/*_bytes.inc"
  VERBATIM)
# Regenerates the committed load modules of the guest utilities from their
# Z80 sources (needs pasmo): cmake --build <dir> --target guest_cmds
add_custom_target(guest_cmds
  COMMAND sh "${CMAKE_SOURCE_DIR}/tools/gen_guest.sh"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Assembling guest/*.asm into guest/*.cmd and guest/*.dct"
  VERBATIM)
