; A loop in the bank shows the byte at 4000h on row 8.
        org 5100h
show:   ld a, (4000h)
        ld (3E00h), a
        jr show
