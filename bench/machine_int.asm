; The timer handler at 0038h (in the ROM store): it acknowledges the timer on
; every model (port 0ECh on the Model III/4, the latch at 37E0h on the Model I).
        org 0038h
        push af
        in a, (0ECh)
        ld a, (37E0h)
        pop af
        ei
        reti
