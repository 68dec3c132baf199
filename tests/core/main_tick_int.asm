; The timer handler that counts at 6002h and acknowledges the timer on every
; model (port 0ECh on the Model III/4, the latch at 37E0h on the Model I).
        org 0038h        ; into the ROM store
        push af
        in a, (0ECh)
        ld a, (37E0h)
        ld a, (6002h)
        inc a
        ld (6002h), a
        pop af
        ei
        reti
