; IMPORT/CMD host-file [guest-filespec] [(TEXT)]
;
; Copies a host file onto an LS-DOS 6 disk through the emulator traps, byte
; for byte. Without a guest filespec the file is named after the host file
; ("notes.txt" becomes NOTES/TXT on the first drive with room). TEXT turns
; host line ends (LF, or CR LF) into LS-DOS's CR. On any failure the guest
; file is removed again, so nothing half-written stays behind.

        INCLUDE "lsdos.inc"

OPT_TEXT        EQU     1

        ORG     3000H
cmd_start:
cmd_entry:
        LD      DE,host_name
        LD      B,HOST_NAME_MAX
        CALL    get_word
        JP      NZ,usage
        CALL    skip_blanks
        CP      '('
        JR      Z,im_options
        CALL    at_end
        JR      Z,im_options
        LD      DE,guest_spec
        LD      B,GUEST_SPEC_MAX
        CALL    get_word
        JP      NZ,usage
        LD      A,1
        LD      (have_spec),A
im_options:
        LD      DE,option_table
        CALL    get_options
        JP      NZ,usage
        LD      A,(guest_spec)      ; ":d" alone names the drive
        CP      ':'
        JR      Z,im_drive
        LD      A,(have_spec)
        OR      A
        JR      NZ,im_named
im_drive:
        LD      HL,guest_spec
        LD      DE,drive_spec
        LD      BC,3
        LDIR
        CALL    name_from_host
        JP      NZ,usage
        LD      HL,drive_spec       ; DE => the CR after the name
        LD      BC,2
        LD      A,(HL)
        OR      A
        JR      Z,im_named
        LDIR
        LD      A,CR
        LD      (DE),A
im_named:

        LD      HL,host_name    ; the host file, read only
        LD      BC,O_RDONLY
        LD      DE,0
        emt     EMT_OPEN
        JR      Z,im_opened
        LD      HL,host_name
        CALL    host_error_at
        JP      exit_fail
im_opened:
        LD      (host_fd),DE

        LD      HL,guest_spec
        LD      DE,fcb
        svc     @FSPEC
        LD      A,ERR_FILE_NAME
        JP      NZ,im_dos_fail
        LD      HL,sector
        LD      DE,fcb
        LD      B,0             ; records of 256 bytes
        svc     @INIT
        JR      Z,im_record
        CP      ERR_LRL         ; open all the same: it takes records of 256
        JP      NZ,im_dos_fail

im_record:
        svc     @CKBRKC
        JP      NZ,im_break
        CALL    fill_sector
        JP      NZ,im_host_fail
        LD      A,B
        OR      C
        JR      Z,im_done
        LD      (last_count),BC
        PUSH    BC
        LD      DE,fcb
        svc     @WRITE
        POP     BC
        JP      NZ,im_write_fail
        LD      HL,(records)
        INC     HL
        LD      (records),HL
        CALL    count_bytes
        LD      A,(last_count+1)
        OR      A               ; 256 bytes: more may follow
        JR      NZ,im_record

im_done:
        ; The file ends where the data ends, also when it replaced a longer one.
        LD      HL,(records)
        LD      (fcb+FCB_ERN),HL
        LD      A,(last_count)
        LD      (fcb+FCB_EOF),A
        LD      DE,fcb
        svc     @CLOSE
        JP      NZ,im_write_fail
        CALL    close_host
        LD      HL,imported_msg
        CALL    print_z
        CALL    print_count
        LD      HL,bytes_to_msg
        CALL    print_z
        LD      HL,fcb          ; closing leaves the filespec in the FCB
        CALL    print_spec
        JP      exit_ok

im_break:
        LD      HL,break_msg
        CALL    print
        JR      im_remove
im_host_fail:
        LD      HL,host_name
        CALL    host_error_at
        JR      im_remove
im_write_fail:
        CALL    dos_error
im_remove:
        LD      DE,fcb
        svc     @REMOV
        LD      HL,removed_msg
        CALL    print
        CALL    close_host
        JP      exit_fail
im_dos_fail:
        CALL    dos_error
        CALL    close_host
        JP      exit_fail

close_host:
        LD      DE,(host_fd)
        emt     EMT_CLOSE
        RET

; Fills the sector buffer from the host file: BC <= the bytes in it, 256
; unless the file ended. NZ with A = the host's error number on failure.
fill_sector:
        LD      A,(options)
        AND     OPT_TEXT
        JR      NZ,fill_text
        LD      BC,0
fs_read:
        PUSH    BC
        LD      HL,256
        OR      A
        SBC     HL,BC
        LD      B,H
        LD      C,L             ; room left
        POP     HL
        PUSH    HL
        LD      DE,sector
        ADD     HL,DE           ; where it goes
        LD      DE,(host_fd)
        emt     EMT_READ
        POP     HL              ; bytes so far
        RET     NZ
        LD      A,B
        OR      C
        JR      Z,fs_end        ; end of the file
        ADD     HL,BC
        LD      B,H
        LD      C,L
        LD      A,B
        DEC     A
        JR      NZ,fs_read      ; fewer than 256 so far
        XOR     A
        RET
fs_end:
        LD      B,H
        LD      C,L
        XOR     A
        RET

; The same for a text file: LF and CR LF become CR.
fill_text:
        LD      HL,sector
        LD      BC,0
ft_byte:
        LD      A,B
        DEC     A
        JR      Z,ft_full
        PUSH    HL
        PUSH    BC
        CALL    host_getc
        POP     BC
        POP     HL
        RET     NZ
        JR      C,ft_full       ; end of the file
        CP      LF
        JR      Z,ft_lf
        LD      E,A
        XOR     A               ; not after a CR, unless this is one
        LD      (after_cr),A
        LD      A,E
        CP      CR
        JR      NZ,ft_keep
        LD      (after_cr),A
        JR      ft_keep
ft_lf:
        LD      A,(after_cr)
        OR      A
        LD      A,0
        LD      (after_cr),A
        JR      NZ,ft_byte      ; the LF of CR LF
        LD      A,CR
ft_keep:
        LD      (HL),A
        INC     HL
        INC     BC
        JR      ft_byte
ft_full:
        XOR     A
        RET

; The next byte of the host file: Z and NC with it in A, Z and C at the
; end of the file, NZ with A = the host's error number.
host_getc:
        LD      HL,(getc_ptr)
        LD      DE,(getc_end)
        OR      A
        SBC     HL,DE
        JR      NZ,hg_take
        LD      HL,in_buf
        LD      (getc_ptr),HL
        LD      BC,256
        LD      DE,(host_fd)
        emt     EMT_READ
        RET     NZ
        LD      A,B
        OR      C
        SCF
        RET     Z
        LD      HL,in_buf
        ADD     HL,BC
        LD      (getc_end),HL
hg_take:
        LD      HL,(getc_ptr)
        LD      A,(HL)
        INC     HL
        LD      (getc_ptr),HL
        CP      A               ; Z, NC
        RET

; Makes the guest filespec from the host file's name: up to 8 letters and
; digits of its name, up to 3 of its extension. NZ when nothing usable is
; left.
name_from_host:
        LD      HL,host_name    ; after the last "/"
        LD      D,H
        LD      E,L
nh_slash:
        LD      A,(HL)
        INC     HL
        OR      A
        JR      Z,nh_base
        CP      '/'
        JR      NZ,nh_slash
        LD      D,H
        LD      E,L
        JR      nh_slash
nh_base:
        EX      DE,HL           ; HL => the base name
        LD      DE,guest_spec
        LD      B,8
        CALL    nh_part
        LD      A,E
        CP      guest_spec & 0FFH
        JR      Z,nh_none
        LD      A,(guest_spec)
        CP      'A'
        JR      C,nh_none
nh_dot:
        LD      A,(HL)          ; the extension after the last "."
        OR      A
        JR      Z,nh_end
        INC     HL
        CP      '.'
        JR      NZ,nh_dot
        PUSH    HL
nh_last:
        LD      A,(HL)
        OR      A
        JR      Z,nh_ext
        INC     HL
        CP      '.'
        JR      NZ,nh_last
        POP     AF
        PUSH    HL
        JR      nh_last
nh_ext:
        POP     HL
        LD      A,'/'
        LD      (DE),A
        INC     DE
        PUSH    DE
        LD      B,3
        CALL    nh_part
        POP     BC
        LD      A,E
        CP      C
        JR      NZ,nh_end
        DEC     DE              ; no letters in it: no extension
nh_end:
        LD      A,CR
        LD      (DE),A
        XOR     A
        RET
nh_none:
        OR      1
        RET

; Copies up to B letters and digits (in capitals) from HL to DE, up to the
; end or a ".".
nh_part:
        LD      A,(HL)
        OR      A
        RET     Z
        CP      '.'
        RET     Z
        INC     HL
        CALL    upper
        CP      '0'
        JR      C,nh_part
        CP      '9'+1
        JR      C,np_keep
        CP      'A'
        JR      C,nh_part
        CP      'Z'+1
        JR      NC,nh_part
np_keep:
        INC     B
        DEC     B
        JR      Z,nh_part
        LD      (DE),A
        INC     DE
        DEC     B
        JR      nh_part

usage:
        LD      HL,usage_msg
        CALL    print
        JP      exit_fail

        INCLUDE "hostlib.inc"

option_table:
        DEFB    OPT_TEXT
        DEFM    "TEXT"
        DEFB    0,0
usage_msg:
        DEFM    "Usage: IMPORT host-file [guest-filespec] [(TEXT)]"
        DEFB    CR
imported_msg:
        DEFM    "Imported "
        DEFB    0
bytes_to_msg:
        DEFM    " bytes to "
        DEFB    0
break_msg:
        DEFM    "Stopped by BREAK"
        DEFB    CR
removed_msg:
        DEFM    "Nothing imported: the guest file was removed"
        DEFB    CR

HOST_NAME_MAX   EQU     255
GUEST_SPEC_MAX  EQU     31
have_spec:      DEFB    0
drive_spec:     DEFS    3
after_cr:       DEFB    0
host_fd:        DEFW    0
records:        DEFW    0
last_count:     DEFW    0
getc_ptr:       DEFW    in_buf
getc_end:       DEFW    in_buf
fcb:            DEFS    32
guest_spec:     DEFS    GUEST_SPEC_MAX+1
host_name:      DEFS    HOST_NAME_MAX+1
cmd_end:
sector          EQU     cmd_end
in_buf          EQU     sector+256
