; Stand-in for the Exatron Stringy Floppy firmware, mapped at 0x3000-0x377F
; of a Model I when the stringy drive is fitted. Until the firmware of the
; stringy drive is written, every entry of the jump table at 0x3000 (and any
; other address) returns at once.
;
; Regenerate stringy_rom_bytes.inc with tools/gen_rom_bytes.sh.

        org     3000h
        ds      1920, 0C9h      ; RET
        end
