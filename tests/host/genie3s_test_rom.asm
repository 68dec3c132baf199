; A test ROM of our own that turns a Model I into a Genie III s, as the
; clone's ROM does, programs the characters of its line (raster line r of
; each is the code plus 16 * r) and writes the line on row 7.
        org 0
        di
        ld a, 02h               ; a Genie III s, programming its characters
        out (0F9h), a
        ld hl, msg
prog:   ld a, (hl)
        or a
        jr z, shown
        ld (3C00h), a           ; the character being programmed
        ld c, a
        ld de, 8000h
        ld b, 16
line:   ld a, c
        ld (de), a
        add a, 16
        ld c, a
        ld a, d
        add a, 8
        ld d, a
        djnz line
        inc hl
        jr prog
shown:  ld a, 00h               ; programming ends
        out (0F9h), a
        ld hl, msg
        ld de, 3C00h + 7*64
copy:   ld a, (hl)
        or a
        jr z, done
        ld (de), a
        inc hl
        inc de
        jr copy
done:   jr done
msg:    defb "GENIE", 0
