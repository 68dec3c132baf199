; The NMI handler, put into the ROM store: it counts at 6003h.
        org 0066h
nmi:    push af
        ld a, (6003h)
        inc a
        ld (6003h), a
        pop af
        retn
