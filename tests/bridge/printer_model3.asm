; The same through the Model III's printer port 0F8h.
        org 5000h
        di
        ld sp, 4F00h
        ld hl, 5100h
next:   ld a, (hl)
        or a
        jr z, done
wait:   in a, (0F8h)
        and 0F0h
        cp 30h            ; selected, no fault, not busy, paper in
        jr nz, wait
        ld a, (hl)
        out (0F8h), a
        inc hl
        jr next
done:   ld a, 0AAh
        ld (4FFFh), a
stop:   jr stop
