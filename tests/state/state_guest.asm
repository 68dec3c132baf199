; A Model III guest: the timer on, a counter at 6000h, the NMI sources
; read into 6004h and a video write in a loop.
        org 4000h
start:  ld sp, 7F00h
        ld a, 04h        ; enable the timer source
        out (0E0h), a
        im 1
        ei
loop:   ld hl, (6000h)
        inc hl
        ld (6000h), hl
        in a, (0E4h)     ; the NMI sources, the reset button among them
        ld (6004h), a
        ld a, l
        and 3Fh
        ld e, a
        ld d, 3Ch
        ld a, h
        and 7Fh
        ld (de), a       ; video write
        jr loop
