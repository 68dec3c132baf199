; A program file's code at 5200h: prints the text through the Model I's
; printer address without a line end, then loops.
        org 5200h
        ld hl, msg
next:   ld a, (hl)
        or a
        jr z, stop
        ld (37E8h), a
        inc hl
        jr next
stop:   jr stop
msg:    db "PRINTED BEFORE SIGTERM", 0
