; Waits with the receive interrupt enabled; the bytes go to 6000h on.
        org 5000h
        di
        ld sp, 4F00h
        ld hl, 6000h
        ld (4E00h), hl
        ld a, 20h        ; the receive interrupt only
        out (0E0h), a
        im 1
        ei
loop:   jr loop
