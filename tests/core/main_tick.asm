; A guest that counts timer interrupts at 6002h (its handler is
; main_tick_int.asm): timer on, then a loop.
        org 4000h
        ld sp, 7F00h
        ld a, 04h        ; timer source enabled (Model III/4)
        out (0E0h), a
        im 1
        ei
loop:   jr loop
