; Carries out a list of records at 6000h: 1, port, value: OUT; 2, address
; (low, high), value: a memory write; 0 ends.
        org 5000h
start:  di
        ld hl, 6000h
next:   ld a, (hl)
        inc hl
        or a
        jr z, done
        dec a
        jr nz, store
        ld c, (hl)
        inc hl
        ld a, (hl)
        inc hl
        out (c), a
        jr next
store:  ld e, (hl)
        inc hl
        ld d, (hl)
        inc hl
        ld a, (hl)
        inc hl
        ld (de), a
        jr next
done:   jr done
