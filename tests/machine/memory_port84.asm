; Selects map 2 by port 84h and reads the keyboard at F400h into B and
; writes the video window at F800h; then map 3 and RAM at F401h again.
        org 5000h
        ld a, 2
        out (84h), a
        ld a, (0F401h)
        ld b, a
        ld a, 55h
        ld (0F800h), a
        ld a, 3
        out (84h), a
        ld a, (0F401h)
done:   halt
