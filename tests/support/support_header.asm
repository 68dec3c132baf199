; A fixture for the build-time assembly: a label at 0, values with leading
; zeros and high digits, and more than one line of bytes.
        org 0
zero:   ld a, 0AAh
        jr zero
        ds 16, 55h
last:   db 0EEh
top     equ 0FFFFh
Mixed1  equ 0A00h
