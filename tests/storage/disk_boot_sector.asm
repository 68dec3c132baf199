; The boot sector: copies the message after it to the top of the screen and
; stops. The test puts the message at msg and its length at count + 1.
        org 4300h
        ld hl, msg
        ld de, 3C00h
count:  ld bc, 0
        ldir
        jr $
        nop
msg:
