; HOSTDIR/CMD [host-folder]
;
; Lists the names in a host folder (the emulator's current one without an
; argument), sorted, in columns. BREAK stops the listing.

        INCLUDE "lsdos.inc"

COLUMN  EQU     16
WIDTH   EQU     79              ; a full 80-column row would wrap by itself
MAX_NAMES       EQU     512

        ORG     3000H
cmd_start:
cmd_entry:
        CALL    at_end
        JR      Z,hd_here
        LD      DE,path
        LD      B,PATH_MAX
        CALL    get_word
        JP      NZ,usage
        CALL    at_end
        JP      NZ,usage
        JR      hd_open
hd_here:
        LD      A,'.'
        LD      (path),A
hd_open:
        LD      HL,path
        emt     EMT_OPENDIR
        JR      Z,hd_opened
        LD      HL,path
        CALL    host_error_at
        JP      exit_fail
hd_opened:
        LD      (slot),DE
        LD      A,(path+1)
        OR      A
        JR      NZ,hd_named
        LD      A,(path)
        CP      '.'
        JR      NZ,hd_named
        CALL    show_folder
        JR      hd_memory
hd_named:
        LD      HL,folder_msg
        CALL    print_z
        LD      HL,path
        CALL    print_z
        CALL    newline
hd_memory:
        LD      HL,0
        LD      B,0
        svc     @HIGH
        LD      DE,-256         ; room for the longest name
        ADD     HL,DE
        LD      (limit),HL

hd_read:
        svc     @CKBRKC
        JP      NZ,hd_break
        LD      HL,(count)
        LD      DE,MAX_NAMES
        OR      A
        SBC     HL,DE
        JR      Z,hd_full
        LD      HL,(limit)
        LD      DE,(next)
        OR      A
        SBC     HL,DE
        JR      C,hd_full
        EX      DE,HL           ; HL => where the name goes
        LD      BC,256
        LD      DE,(slot)
        emt     EMT_READDIR     ; BC <= its length
        JR      Z,hd_entry
        CP      ERANGE          ; too long for the buffer: skipped
        JR      Z,hd_read
        LD      (read_error),A  ; 0: the end of the folder
        JR      hd_close
hd_entry:
        LD      HL,(next)       ; "." and ".." are not listed
        LD      A,(HL)
        CP      '.'
        JR      NZ,hd_keep
        INC     HL
        LD      A,(HL)
        OR      A
        JR      Z,hd_read
        CP      '.'
        JR      NZ,hd_keep
        INC     HL
        LD      A,(HL)
        OR      A
        JR      Z,hd_read
hd_keep:
        LD      HL,(count)      ; ptrs[count] = next
        ADD     HL,HL
        LD      DE,ptrs
        ADD     HL,DE
        LD      DE,(next)
        LD      (HL),E
        INC     HL
        LD      (HL),D
        EX      DE,HL
        ADD     HL,BC
        INC     HL
        LD      (next),HL
        LD      HL,(count)
        INC     HL
        LD      (count),HL
        JR      hd_read
hd_full:
        LD      A,1
        LD      (cut),A
hd_close:
        LD      DE,(slot)
        emt     EMT_CLOSEDIR

        CALL    sort
        LD      HL,ptrs
        LD      (at),HL
hd_show:
        LD      HL,(count)
        LD      A,H
        OR      L
        JR      Z,hd_shown
        DEC     HL
        LD      (count),HL
        LD      HL,(at)
        LD      E,(HL)
        INC     HL
        LD      D,(HL)
        INC     HL
        LD      (at),HL
        EX      DE,HL
        CALL    show_name
        LD      HL,(shown)
        INC     HL
        LD      (shown),HL
        svc     @CKBRKC
        JR      NZ,hd_stopped
        JR      hd_show
hd_shown:
        LD      A,(column)
        OR      A
        CALL    NZ,newline
        LD      HL,(shown)
        LD      DE,0
        CALL    print_dec32
        LD      HL,names_msg
        CALL    print
        LD      A,(cut)
        OR      A
        JR      Z,hd_error
        LD      HL,cut_msg
        CALL    print
hd_error:
        LD      A,(read_error)
        OR      A
        JP      Z,exit_ok
        CALL    host_text
        JP      exit_fail
hd_stopped:
        LD      A,(column)
        OR      A
        CALL    NZ,newline
        JP      exit_fail
hd_break:
        LD      DE,(slot)
        emt     EMT_CLOSEDIR
        JP      exit_fail

; Shows the name at HL in the next column that has room for it.
show_name:
        PUSH    HL
        LD      BC,0            ; its length
sn_len:
        LD      A,(HL)
        OR      A
        JR      Z,sn_place
        INC     HL
        INC     BC
        JR      sn_len
sn_place:
        LD      A,B             ; names of 256 or more are not kept
        OR      A
        JR      NZ,sn_new
        LD      A,(column)
        OR      A
        JR      Z,sn_show
        ADD     A,C
        JR      C,sn_new
        CP      WIDTH
        JR      C,sn_show
sn_new:
        CALL    newline
        XOR     A
        LD      (column),A
sn_show:
        LD      A,C             ; where the next column starts
        AND     0F0H
        ADD     A,COLUMN
        LD      HL,column
        ADD     A,(HL)
        JR      NC,sn_target
        LD      A,0FFH
sn_target:
        LD      (target),A
        POP     HL
        CALL    print_z
        LD      A,(column)
        ADD     A,C
        LD      (column),A
        LD      A,(target)
        CP      WIDTH
        JR      C,sn_pad
        CALL    newline
        XOR     A
        LD      (column),A
        RET
sn_pad:
        LD      A,(column)
        LD      HL,target
        CP      (HL)
        RET     NC
        LD      A,' '
        CALL    print_char
        LD      HL,column
        INC     (HL)
        JR      sn_pad

; Sorts ptrs[0 .. count-1] by the names they point to.
sort:
        LD      BC,1
so_next:
        LD      HL,(count)
        OR      A
        SBC     HL,BC
        RET     Z
        RET     C
        LD      H,B
        LD      L,C
        ADD     HL,HL
        LD      DE,ptrs
        ADD     HL,DE
        PUSH    HL
        POP     IX              ; IX => ptrs[j], j from i down
        LD      E,(IX+0)
        LD      D,(IX+1)
        LD      (key),DE
so_down:
        PUSH    IX
        POP     HL
        LD      DE,ptrs
        OR      A
        SBC     HL,DE
        JR      Z,so_place
        LD      L,(IX-2)
        LD      H,(IX-1)
        LD      DE,(key)
        CALL    compare
        JR      C,so_place
        JR      Z,so_place
        LD      A,(IX-2)
        LD      (IX+0),A
        LD      A,(IX-1)
        LD      (IX+1),A
        DEC     IX
        DEC     IX
        JR      so_down
so_place:
        LD      DE,(key)
        LD      (IX+0),E
        LD      (IX+1),D
        INC     BC
        JR      so_next

; Compares the names at HL and DE: C when HL's comes first, Z when they are
; the same.
compare:
        LD      A,(DE)
        CP      (HL)
        JR      NZ,co_differ
        OR      A
        RET     Z
        INC     HL
        INC     DE
        JR      compare
co_differ:
        CCF
        RET

usage:
        LD      HL,usage_msg
        CALL    print
        JP      exit_fail

        INCLUDE "hostlib.inc"
        INCLUDE "folder.inc"

usage_msg:
        DEFM    "Usage: HOSTDIR [host-folder]"
        DEFB    CR
names_msg:
        DEFM    " names"
        DEFB    CR
cut_msg:
        DEFM    "Not all: the list is longer than the memory holds"
        DEFB    CR

PATH_MAX        EQU     255
slot:           DEFW    0
limit:          DEFW    0
count:          DEFW    0
shown:          DEFW    0
at:             DEFW    0
key:            DEFW    0
next:           DEFW    names
cut:            DEFB    0
read_error:     DEFB    0
column:         DEFB    0
target:         DEFB    0
path:           DEFS    PATH_MAX+1
cmd_end:
ptrs            EQU     cmd_end
names           EQU     ptrs+2*MAX_NAMES
