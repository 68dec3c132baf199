; Sets the serial port to 9600 baud, 8 data bits, no parity and one stop bit,
; sends the zero-ended text at text, then puts 0AAh at 4FFFh.
        org 5000h
        di
        ld sp, 4F00h
        ld a, 77h        ; 1200 baud, then 9600
        out (0E9h), a
        ld a, 0EEh
        out (0E9h), a
        ld a, 6Fh        ; 8 data bits, no parity, one stop bit
        out (0EAh), a
        ld hl, text
next:   ld a, (hl)
        or a
        jr z, done
wait:   in a, (0EAh)
        bit 6, a         ; transmitter empty
        jr z, wait
        ld a, (hl)
        out (0EBh), a
        inc hl
        jr next
done:   ld a, 0AAh
        ld (4FFFh), a
stop:   jr stop
text:                    ; the test puts the text here, ended by 13 and 0
