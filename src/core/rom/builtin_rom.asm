; pelion built-in ROM for a Model I, III or 4 without a ROM image.
; Tells the user on row 7 of the screen that the ROM image is missing and
; for which model, then stops.
;
; Regenerate builtin_rom_bytes.inc with tools/gen_rom_bytes.sh.

ROW7    equ     3DC0h           ; row 7, column 0 of the 64-column screen
ROW8    equ     3E00h
MSGLEN  equ     48

        org     0
        di
        jp      start

        ds      66h - $, 0
nmi:    jp      start           ; the reset button comes here

        ds      100h - $, 0
start:  di
        ; A Model I without the lower-case kit loses bit 6 of 'a', so the
        ; read-back tells which form of the message the screen can show.
        ld      hl, ROW7
        ld      (hl), 'a'
        ld      a, (hl)
        cp      'a'
        ld      hl, lower
        jr      z, show
        ld      hl, upper
show:   ld      de, ROW7
        ld      bc, MSGLEN
        ldir                    ; leaves DE at the column after the message
        ld      a, 5
        defb    0EDh, 3Ch       ; emt_misc 5: HL = emulated model
        ld      a, l
        cp      5
        jr      nz, digit
        ld      a, '4'          ; the Model 4P is model 5
        ld      (de), a
        inc     de
        ld      a, 'P'
        ld      (de), a
        jr      stop
digit:  add     a, '0'
        ld      (de), a
        ld      a, l
        cp      4
        jr      nz, stop
        ld      hl, m4note
        ld      de, ROW8
        ld      bc, M4LEN
        ldir
stop:   jr      stop

lower:  defm    "You do not have a ROM image installed for Model "
upper:  defm    "YOU DO NOT HAVE A ROM IMAGE INSTALLED FOR MODEL "
m4note: defm    "(Model 4 mode requires a Model 3 ROM image)"
M4LEN   equ     $ - m4note

        ds      461 - $, 0
        end
