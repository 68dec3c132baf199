; The same bytes written into plain RAM.
        org 4480h
target  equ 5000h
        include "screen_fill.inc"
