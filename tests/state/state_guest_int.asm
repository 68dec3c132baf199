; The timer handler, put into the ROM store: it counts at 6002h.
        org 0038h
int:    push af
        in a, (0ECh)     ; acknowledge the timer
        ld a, (6002h)
        inc a
        ld (6002h), a
        pop af
        ei
        reti
