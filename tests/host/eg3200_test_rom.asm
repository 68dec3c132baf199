; A test ROM of our own that turns a Model I into an EG 3200, as the clone's
; ROM does, and writes a line on row 7.
        org 0
        di
        ld a, 0Ch               ; its ROM and the video at 3C00h on
        out (0FAh), a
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
msg:    defb "EG 3200 TEST ROM", 0
