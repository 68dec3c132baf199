; The screen filled again and again.
        org 4400h
target  equ 3C00h
        include "screen_fill.inc"
