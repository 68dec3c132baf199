; Any model's guest, interrupts off, reading the keyboard rarely enough that
; several heartbeats pass between reads.
        org 5000h
start:  ld sp, 7F00h
        di
loop:   ld bc, 2710h
dly:    dec bc
        ld a, b
        or c
        jr nz, dly
poll:   ld a, (3880h)    ; the keyboard's shift row
        ld (6000h), a
        ld hl, (6002h)
        inc hl
        ld (6002h), hl
        jr loop
