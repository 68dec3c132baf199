; The Grafyx picture rewritten again and again.
        org 4400h
data_port equ 82h
        include "grafyx_fill.inc"
