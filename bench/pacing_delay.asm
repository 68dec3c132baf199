; Real-time pacing: a delay loop timed by the host between two traps, each
; on a heartbeat.
        org 4000h
start:  di
        ld sp, 7F00h
        ld bc, (speed)      ; C = speed port, B = value
        out (c), b
        call sync           ; the first heartbeat may come unpaced
        call sync
        call sync
        defb 0EDh, 2Fh      ; trap: the host reads its clock
        ld de, (count)
outer:  ld b, 0             ; 7
inner:  djnz inner          ; 255 * 13 + 8
        dec de              ; 6
        ld a, d             ; 4
        or e                ; 4
        jp nz, outer        ; 10: 3354 T-states an outer pass
        call sync           ; up to the next heartbeat, counted in HL
        defb 0EDh, 2Fh
        jr $
; Clears the heartbeat, then waits for the next one; HL counts the polls.
sync:   ld hl, 0
        ld a, (model1)
        or a
        jr z, m3
        ld a, (37E0h)       ; reading the latch clears the timer bit
m1poll: inc hl              ; 6
        ld a, (37E0h)       ; 13
        and 80h             ; 7
        jr z, m1poll        ; 12: 38 T-states a poll
        ret
m3:     in a, (0ECh)        ; acknowledges the heartbeat
m3poll: inc hl              ; 6
        in a, (0E0h)        ; 11: the sources read active low
        and 04h             ; 7
        jr nz, m3poll       ; 12: 36 T-states a poll
        ret
speed:  defw 0
count:  defw 0
model1: defb 0
