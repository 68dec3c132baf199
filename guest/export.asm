; EXPORT/CMD guest-filespec [host-file] [(TEXT,REPLACE)]
;
; Copies a file of an LS-DOS 6 disk to the host through the emulator traps,
; byte for byte. Without a host file name the file is named after the
; guest file in small letters (NOTES/TXT:1 becomes notes.txt). TEXT turns
; LS-DOS's CR line ends into LF. An existing host file is never replaced
; unless REPLACE is given; a copy that fails half-way says so.

        INCLUDE "lsdos.inc"

OPT_TEXT        EQU     1
OPT_REPLACE     EQU     2

        ORG     3000H
cmd_start:
cmd_entry:
        LD      DE,guest_spec
        LD      B,GUEST_SPEC_MAX
        CALL    get_word
        JP      NZ,usage
        CALL    skip_blanks
        CP      '('
        JR      Z,ex_options
        CALL    at_end
        JR      Z,ex_options
        LD      DE,host_name
        LD      B,HOST_NAME_MAX
        CALL    get_word
        JP      NZ,usage
ex_options:
        LD      DE,option_table
        CALL    get_options
        JP      NZ,usage
        LD      A,(host_name)
        OR      A
        CALL    Z,name_from_guest

        LD      HL,guest_spec
        LD      DE,fcb
        svc     @FSPEC
        LD      A,ERR_FILE_NAME
        JP      NZ,ex_dos_fail
        LD      HL,sector
        LD      DE,fcb
        LD      B,0             ; records of 256 bytes
        svc     @OPEN
        JR      Z,ex_opened
        CP      ERR_LRL         ; open all the same
        JP      NZ,ex_dos_fail
ex_opened:
        LD      HL,(fcb+FCB_ERN)
        LD      (records),HL

        LD      BC,O_WRONLY+O_CREAT+O_EXCL
        LD      A,(options)
        AND     OPT_REPLACE
        JR      Z,ex_flags
        LD      BC,O_WRONLY+O_CREAT+O_TRUNC
ex_flags:
        LD      HL,host_name
        LD      DE,1B6H         ; rw-rw-rw-, less the host's umask
        emt     EMT_OPEN
        JR      Z,ex_host_open
        PUSH    AF
        LD      HL,host_name
        CALL    host_error_at
        POP     AF
        CP      EACCES
        CALL    Z,safe_mode_note
        LD      DE,fcb
        svc     @CLOSE
        JP      exit_fail
ex_host_open:
        LD      (host_fd),DE

ex_record:
        svc     @CKBRKC
        JR      NZ,ex_break
        LD      HL,(records)
        LD      A,H
        OR      L
        JR      Z,ex_done
        DEC     HL
        LD      (records),HL
        LD      DE,fcb
        svc     @READ
        JR      NZ,ex_read_fail
        LD      BC,256          ; the last record may be short
        LD      HL,(records)
        LD      A,H
        OR      L
        JR      NZ,ex_full
        LD      A,(fcb+FCB_EOF)
        OR      A
        JR      Z,ex_full
        LD      C,A
        LD      B,0
ex_full:
        PUSH    BC
        LD      A,(options)
        AND     OPT_TEXT
        CALL    NZ,to_lf
        POP     BC
        PUSH    BC
        CALL    write_host
        POP     BC
        JR      NZ,ex_write_fail
        CALL    count_bytes
        JR      ex_record

ex_done:
        LD      DE,(host_fd)
        emt     EMT_CLOSE
        JR      NZ,ex_write_fail
        LD      DE,fcb
        svc     @CLOSE
        LD      HL,exported_msg
        CALL    print_z
        CALL    print_count
        LD      HL,bytes_to_msg
        CALL    print_z
        LD      HL,host_name
        CALL    print_z
        CALL    newline
        JP      exit_ok

ex_break:
        LD      HL,break_msg
        CALL    print
        JR      ex_incomplete
ex_read_fail:
        CALL    dos_error
        JR      ex_incomplete
ex_write_fail:
        LD      HL,host_name
        CALL    host_error_at
ex_incomplete:
        LD      DE,(host_fd)
        emt     EMT_CLOSE
        LD      HL,host_name
        CALL    print_z
        LD      HL,incomplete_msg
        CALL    print
        LD      DE,fcb
        svc     @CLOSE
        JP      exit_fail
ex_dos_fail:
        CALL    dos_error
        JP      exit_fail

; Writes BC bytes of the sector buffer to the host file. NZ with A = the
; host's error number on failure.
write_host:
        LD      HL,sector
wh_more:
        LD      A,B
        OR      C
        RET     Z
        PUSH    HL
        PUSH    BC
        LD      DE,(host_fd)
        emt     EMT_WRITE       ; BC <= bytes written
        POP     HL              ; bytes to write
        JR      NZ,wh_fail
        LD      A,B
        OR      C
        LD      A,5             ; EIO: the host took nothing
        JR      Z,wh_fail
        OR      A
        SBC     HL,BC           ; bytes left
        EX      (SP),HL         ; where they start
        ADD     HL,BC
        POP     BC
        JR      wh_more
wh_fail:
        POP     HL
        OR      A
        RET

; CR becomes LF in the first BC bytes of the sector buffer.
to_lf:
        LD      HL,sector
tl_byte:
        LD      A,B
        OR      C
        RET     Z
        LD      A,(HL)
        CP      CR
        JR      NZ,tl_next
        LD      (HL),LF
tl_next:
        INC     HL
        DEC     BC
        JR      tl_byte

; The host file's name from the guest filespec: NAME/EXT in small letters
; as name.ext; the password and the drive are left out.
name_from_guest:
        LD      HL,guest_spec
        LD      DE,host_name
ng_char:
        LD      A,(HL)
        INC     HL
        CP      '/'
        JR      NZ,ng_test
        LD      A,'.'
        JR      ng_keep
ng_test:
        CP      '.'
        JR      Z,ng_end
        CP      ':'
        JR      Z,ng_end
        CP      '!'
        JR      C,ng_end
        CP      'A'
        JR      C,ng_keep
        CP      'Z'+1
        JR      NC,ng_keep
        ADD     A,20H
ng_keep:
        LD      (DE),A
        INC     DE
        JR      ng_char
ng_end:
        XOR     A
        LD      (DE),A
        RET

usage:
        LD      HL,usage_msg
        CALL    print
        JP      exit_fail

        INCLUDE "hostlib.inc"

option_table:
        DEFB    OPT_TEXT
        DEFM    "TEXT"
        DEFB    0
        DEFB    OPT_REPLACE
        DEFM    "REPLACE"
        DEFB    0,0
usage_msg:
        DEFM    "Usage: EXPORT guest-filespec [host-file] [(TEXT,REPLACE)]"
        DEFB    CR
exported_msg:
        DEFM    "Exported "
        DEFB    0
bytes_to_msg:
        DEFM    " bytes to "
        DEFB    0
break_msg:
        DEFM    "Stopped by BREAK"
        DEFB    CR
incomplete_msg:
        DEFM    " is incomplete"
        DEFB    CR

HOST_NAME_MAX   EQU     255
GUEST_SPEC_MAX  EQU     31
host_fd:        DEFW    0
records:        DEFW    0
fcb:            DEFS    32
guest_spec:     DEFS    GUEST_SPEC_MAX+1
host_name:      DEFS    HOST_NAME_MAX+1
cmd_end:
sector          EQU     cmd_end
