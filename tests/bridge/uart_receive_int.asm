; The receive interrupt handler in the ROM store: stores each byte at the
; pointer in 4E00h and moves the pointer on.
        org 0038h
        push af
        push hl
        in a, (0E0h)     ; the pending sources
        in a, (0EBh)     ; the byte; reading it clears the source
        ld hl, (4E00h)
        ld (hl), a
        inc hl
        ld (4E00h), hl
        pop hl
        pop af
        ei
        reti
