; The guest both machine benchmarks run, in RAM: a counter and a video write
; in a loop, with the timer interrupt on. The quiet screen puts a NOP at
; video, so nothing changes on the screen.
        org 4000h
        ld sp, 7F00h
        ld a, 04h
        out (0E0h), a
        im 1
        ei
loop:   ld hl, (6000h)
        inc hl
        ld (6000h), hl
        ld a, l
        and 3Fh
        ld e, a
        ld d, 3Ch
        ld a, h
        and 7Fh
video:  ld (de), a
        jr loop
