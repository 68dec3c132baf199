; A guest program switches the Model 4 maps with OUT and moves the four
; bytes at 4100h (the test puts "ABCD" there) through the processor.
        org 4000h
        ld a, 2
        out (84h), a      ; map 2: keyboard at F400h, video at F800h
        ld hl, 4100h
        ld de, 0F800h
        ld bc, 4
        ldir              ; four bytes into video memory
        ld a, (0F401h)    ; keyboard row 0
        ld (4200h), a
        ld a, 0
        out (84h), a      ; back to map 0: ROM at 0, video at 3C00h
        ld a, (0000h)
        ld (4201h), a
done:   halt
