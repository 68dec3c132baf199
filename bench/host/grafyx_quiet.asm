; The same bytes sent to port 8Fh, which nothing answers.
        org 4480h
data_port equ 8Fh
        include "grafyx_fill.inc"
