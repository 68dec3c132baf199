; SETTIME/CMD
;
; Sets LS-DOS 6's date and time to the host's local time, read through the
; emulator's clock trap, and shows them.

        INCLUDE "lsdos.inc"

        ORG     3000H
cmd_start:
cmd_entry:
        CALL    at_end
        JP      NZ,usage
        LD      A,1             ; local time
        emt     EMT_TIME        ; BC:DE <= seconds since 1970
        LD      H,D
        LD      L,E
        LD      D,B
        LD      E,C
        LD      C,60
        CALL    div8
        LD      (t_sec),A
        LD      C,60
        CALL    div8
        LD      (t_min),A
        LD      C,24
        CALL    div8
        LD      (t_hour),A      ; HL <= days since 1970-01-01, a Thursday
        PUSH    HL
        LD      DE,4
        ADD     HL,DE
        LD      DE,0
        LD      C,7
        CALL    div8
        INC     A               ; 1 Sunday ... 7 Saturday
        LD      (t_wday),A
        POP     HL

        LD      BC,1970
st_year:
        LD      DE,365
        LD      A,C             ; every fourth year is a leap year up to 2099
        AND     3
        JR      NZ,st_len
        INC     DE
st_len:
        OR      A
        SBC     HL,DE
        JR      C,st_in_year
        INC     BC
        JR      st_year
st_in_year:
        ADD     HL,DE           ; HL <= day of the year from 0
        LD      (t_yday),HL
        LD      (t_year),BC
        LD      H,B
        LD      L,C
        LD      DE,1980
        OR      A
        SBC     HL,DE
        JP      C,st_range
        LD      DE,100
        SBC     HL,DE
        JP      NC,st_range

        LD      HL,(t_yday)
        LD      DE,month_days
        LD      B,1
st_month:
        LD      A,(DE)
        LD      C,A
        LD      A,B
        CP      2
        JR      NZ,st_mlen
        LD      A,(t_year)
        AND     3
        JR      NZ,st_mlen
        INC     C               ; 29 days in February
st_mlen:
        LD      A,H
        OR      A
        JR      NZ,st_next
        LD      A,L
        CP      C
        JR      C,st_day
st_next:
        LD      A,L
        SUB     C
        LD      L,A
        JR      NC,st_next2
        DEC     H
st_next2:
        INC     DE
        INC     B
        JR      st_month
st_day:
        INC     A
        LD      (t_day),A
        LD      A,B
        LD      (t_month),A

        LD      HL,text
        svc     @DATE           ; DE <= DATE$
        PUSH    DE
        LD      HL,text
        svc     @TIME           ; DE <= TIME$
        POP     IX              ; DATE$: year - 1900, day, month, day of
        LD      HL,(t_yday)     ; the year from 1 (9 bits), weekday << 1
        INC     HL
        LD      A,(t_wday)
        ADD     A,A
        OR      H
        LD      B,A
        LD      A,(t_year)
        SUB     1900 & 0FFH
        LD      C,A
        DI                      ; the clock task moves TIME$ on
        LD      (IX+0),C
        LD      A,(t_day)
        LD      (IX+1),A
        LD      A,(t_month)
        LD      (IX+2),A
        LD      (IX+3),L
        LD      A,(IX+4)
        AND     0F0H
        OR      B
        LD      (IX+4),A
        EX      DE,HL           ; TIME$: seconds, minutes, hours
        LD      A,(t_sec)
        LD      (HL),A
        INC     HL
        LD      A,(t_min)
        LD      (HL),A
        INC     HL
        LD      A,(t_hour)
        LD      (HL),A
        EI

        LD      HL,set_msg
        CALL    print_z
        LD      HL,text
        svc     @DATE
        LD      A,ETX
        LD      (text+8),A
        LD      HL,text
        CALL    print
        LD      A,' '
        CALL    print_char
        LD      HL,text
        svc     @TIME
        LD      A,CR
        LD      (text+8),A
        LD      HL,text
        CALL    print
        JP      exit_ok

st_range:
        LD      HL,range_msg
        CALL    print
        JP      exit_fail

usage:
        LD      HL,usage_msg
        CALL    print
        JP      exit_fail

        INCLUDE "hostlib.inc"

month_days:
        DEFB    31,28,31,30,31,30,31,31,30,31,30,31
usage_msg:
        DEFM    "Usage: SETTIME"
        DEFB    CR
set_msg:
        DEFM    "Date and time set from the host: "
        DEFB    0
range_msg:
        DEFM    "The host's date lies outside 1980-2079, which LS-DOS keeps"
        DEFB    CR

t_sec:          DEFB    0
t_min:          DEFB    0
t_hour:         DEFB    0
t_wday:         DEFB    0
t_day:          DEFB    0
t_month:        DEFB    0
t_year:         DEFW    0
t_yday:         DEFW    0
text:           DEFS    10
cmd_end:
