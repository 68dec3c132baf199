; HOSTCD/CMD host-folder
;
; Changes the emulator's current host folder, against which IMPORT, EXPORT
; and HOSTDIR take relative names, and shows the new one.

        INCLUDE "lsdos.inc"

        ORG     3000H
cmd_start:
cmd_entry:
        LD      DE,path
        LD      B,PATH_MAX
        CALL    get_word
        JP      NZ,usage
        CALL    at_end
        JP      NZ,usage
        LD      HL,path
        emt     EMT_CHDIR
        JR      Z,hc_done
        PUSH    AF
        LD      HL,path
        CALL    host_error_at
        POP     AF
        CP      EACCES
        CALL    Z,safe_mode_note
        JP      exit_fail
hc_done:
        CALL    show_folder
        JP      exit_ok

usage:
        LD      HL,usage_msg
        CALL    print
        JP      exit_fail

        INCLUDE "hostlib.inc"
        INCLUDE "folder.inc"

usage_msg:
        DEFM    "Usage: HOSTCD host-folder"
        DEFB    CR

PATH_MAX        EQU     255
path:           DEFS    PATH_MAX+1
cmd_end:
