; Prints the zero-ended text at 5100h through the Model I's printer address,
; waiting while the printer is not ready, then puts 0AAh at 4FFFh.
        org 5000h
        di
        ld sp, 4F00h
        ld hl, 5100h
next:   ld a, (hl)
        or a
        jr z, done
wait:   ld a, (37E8h)
        and 0F0h
        cp 30h            ; selected, no fault, not busy, paper in
        jr nz, wait
        ld a, (hl)
        ld (37E8h), a
        inc hl
        jr next
done:   ld a, 0AAh
        ld (4FFFh), a
stop:   jr stop
