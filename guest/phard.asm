; PHARD/DCT: a driver for LS-DOS 6 that makes a pelion hard-disk image on
; the WD1010 interface (ports C0H-CFH) a drive of its own. Installed with
;       SYSTEM (DRIVE=d,DRIVER="PHARD")
; Each installation takes the next hard drive unit, 0 to 3. The geometry
; comes from the image's header, read through the emulator's open-disk
; trap: cylinders, heads of 32 sectors, granules per cylinder and the
; directory cylinder. LS-DOS's FORMAT then formats the drive.
;
; LS-DOS sees a cylinder as one track of heads * 32 sectors: sector E of
; cylinder D is head E / 32, sector E mod 32. Reads and verifies of the
; directory cylinder end with error 6, as a floppy's system sectors do.

        INCLUDE "lsdos.inc"

MAX_CYLINDERS   EQU     203     ; the GAT holds 203 cylinders

; The controller.
HD_PROTECT      EQU     0C0H    ; bit 7-n: unit n write-protected
HD_DATA         EQU     0C8H
HD_ERROR        EQU     0C9H
HD_COUNT        EQU     0CAH
HD_SECTOR       EQU     0CBH
HD_CYL_LOW      EQU     0CCH
HD_CYL_HIGH     EQU     0CDH
HD_SDH          EQU     0CEH    ; unit << 3 | head
HD_STATUS       EQU     0CFH    ; read: 80 busy, 08 data request, 01 error
HD_COMMAND      EQU     0CFH
CMD_RESTORE     EQU     10H
CMD_READ        EQU     20H
CMD_WRITE       EQU     30H
CMD_VERIFY      EQU     40H
CMD_FORMAT      EQU     50H
CMD_SEEK        EQU     70H

; LS-DOS's errors for its drivers.
E_READ_NOT_FOUND        EQU     5
E_SYSTEM_SECTOR         EQU     6
E_READ_PARITY           EQU     4
E_NOT_AVAILABLE         EQU     8
E_WRITE_NOT_FOUND       EQU     13
E_WRITE_FAULT           EQU     14
E_WRITE_PROTECTED       EQU     15
E_PARAMETER             EQU     43

        ORG     3000H
cmd_start:

; --- The resident driver, copied to its place and relocated ----------------
; Entered through the drive's DCT: B = function, C = drive, D = cylinder,
; E = sector, HL => buffer, IY => DCT. Z on success, else NZ and A = an
; LS-DOS error number. BC, DE and HL are kept.

res_start:
        JR      res_entry
r_last: DEFW    res_end-1
        DEFB    5
        DEFM    "PHARD"
res_units:
        DEFB    0               ; bit n: unit n has a drive
res_dircyl:
        DEFS    4               ; each unit's directory cylinder
res_entry:
        PUSH    BC
        PUSH    DE
        PUSH    HL
        LD      A,B
        CP      7
rj_1:   JP      Z,d_status
        CP      9
rj_2:   JP      Z,d_read
        CP      10
rj_3:   JP      Z,d_verify
        CP      13
rj_4:   JP      Z,d_write
        CP      14
rj_5:   JP      Z,d_write
        CP      4
rj_6:   JP      Z,d_restore
        CP      6
rj_7:   JP      Z,d_seek
        CP      12
rj_8:   JP      Z,d_format
        CP      11
rj_9:   JP      Z,d_param
        CP      15
rj_10:  JP      Z,d_param
        CP      5
rj_11:  JP      NZ,d_ok
        INC     (IY+5)          ; step in
d_ok:
        XOR     A
d_exit:
        POP     HL
        POP     DE
        POP     BC
        RET
d_param:
        LD      A,E_PARAMETER   ; tracks are not read or written whole
        OR      A
        JR      d_exit

; Ready: the status a floppy controller would give, write protection in
; bit 6 and track 0 in bit 2.
d_status:
        LD      DE,0
rl_1:   CALL    place
        LD      A,CMD_VERIFY
rl_2:   CALL    command
        LD      A,E_NOT_AVAILABLE
        JR      NZ,d_fail
rl_3:   CALL    protected
        AND     40H
        LD      B,A
        LD      A,(IY+5)
        OR      A
        LD      A,B
        JR      NZ,d_status1
        OR      04H
d_status1:
        CP      A
        JR      d_exit

d_restore:
        LD      (IY+5),0
        LD      DE,0
rl_4:    CALL    place
        LD      A,CMD_RESTORE
        JR      d_seek1
d_seek:
        LD      (IY+5),D
rl_5:    CALL    place
        LD      A,CMD_SEEK
d_seek1:
rl_6:    CALL    command
        JR      d_ok

d_verify:
rl_7:    CALL    place
        LD      A,CMD_VERIFY
rl_8:    CALL    command
        JR      NZ,d_read_fail
        JR      d_system

d_read:
rl_9:    CALL    place
        LD      A,CMD_READ
rl_10:  CALL    command
        JR      NZ,d_read_fail
        LD      BC,HD_DATA      ; 256 bytes
        INIR
rl_11:  CALL    wait
        JR      NZ,d_read_fail
rl_21:  CALL    boot_sector
d_system:
        PUSH    HL              ; the directory cylinder reads as system data
rl_24:  CALL    dir_entry
        LD      A,D
        CP      (HL)
        POP     HL
        JR      NZ,d_ok
        LD      A,E_SYSTEM_SECTOR
        OR      A
        JR      d_exit
d_read_fail:
        IN      A,(HD_ERROR)
        AND     10H
        LD      A,E_READ_NOT_FOUND
        JR      NZ,d_fail
        LD      A,E_READ_PARITY
d_fail:
        OR      A
rl_27:  JP      d_exit

d_write:
        LD      A,E_WRITE_PROTECTED
        BIT     7,(IY+3)        ; SYSTEM (WP)
        JR      NZ,d_fail
rl_12:  CALL    protected
        LD      A,E_WRITE_PROTECTED
        JR      NZ,d_fail
rl_13:  CALL    place
        LD      A,CMD_WRITE
rl_14:  CALL    command
        JR      NZ,d_write_fail
        LD      BC,HD_DATA
        OTIR
rl_15:  CALL    wait
        JR      NZ,d_write_fail
rl_22:  CALL    boot_sector
rl_19:  JP      d_ok
d_write_fail:
        IN      A,(HD_ERROR)
        AND     10H
        LD      A,E_WRITE_NOT_FOUND
        JR      NZ,d_fail
        LD      A,E_WRITE_FAULT
        JR      d_fail

; Formats every track of the drive; LS-DOS's FORMAT asks for this once.
d_format:
        LD      D,0
d_format1:
        LD      A,(IY+7)        ; heads - 1 in bits 7-5
        RLCA
        RLCA
        RLCA
        AND     7
        INC     A
        LD      B,A
        LD      E,0
d_format2:
        PUSH    BC
rl_16:  CALL    place
        LD      A,32
        OUT     (HD_COUNT),A
        LD      A,15            ; 256-byte sectors
        OUT     (HD_SECTOR),A
        LD      A,CMD_FORMAT
rl_17:  CALL    command
        POP     BC
        LD      A,E_WRITE_FAULT
        JR      NZ,d_fail
        LD      A,E
        ADD     A,32
        LD      E,A
        DJNZ    d_format2
        LD      A,D
        INC     D
        CP      (IY+6)
        JR      NZ,d_format1
rl_20:  JP      d_ok

; A sector 0 of cylinder 0 that holds an LS-DOS boot sector (00 FE, then
; the directory cylinder) names the directory cylinder, which the driver
; keeps for the unit: FORMAT places the directory and then puts the DCT
; back as it was, and LS-DOS finds the new one as with a floppy, when the
; old cylinder does not read as system data. HL => the end of the 256
; bytes.
boot_sector:
        LD      A,D
        OR      E
        RET     NZ
        DEC     H               ; back to the start
        LD      A,(HL)
        OR      A
        RET     NZ
        INC     HL
        LD      A,(HL)
        CP      0FEH
        RET     NZ
        INC     HL
        LD      A,(IY+6)
        CP      (HL)
        RET     C
        LD      A,(HL)
        LD      (IY+9),A
rl_25:  CALL    dir_entry
        LD      (HL),A
        RET

; HL => the directory cylinder of the DCT's unit; A is kept.
dir_entry:
        PUSH    AF
        LD      A,(IY+4)
        AND     3
rl_26:  LD      HL,res_dircyl
        ADD     A,L
        LD      L,A
        JR      NC,de_done
        INC     H
de_done:
        POP     AF
        RET

; Selects the DCT's unit, head E / 32, sector E mod 32 and cylinder D.
place:
rl_18:  CALL    wait
        LD      A,(IY+4)
        AND     3
        RLCA
        RLCA
        RLCA
        LD      B,A
        LD      A,E
        RLCA
        RLCA
        RLCA
        AND     7
        OR      B
        OUT     (HD_SDH),A
        LD      A,E
        AND     1FH
        OUT     (HD_SECTOR),A
        LD      A,D
        OUT     (HD_CYL_LOW),A
        XOR     A
        OUT     (HD_CYL_HIGH),A
        INC     A
        OUT     (HD_COUNT),A
        RET

; Gives the command in A; NZ when it failed. A read or write then waits
; for its data request.
command:
        OUT     (HD_COMMAND),A
wait:
        IN      A,(HD_STATUS)
        RLCA
        JR      C,wait
        RRCA
        AND     01H
        RET

; NZ when the DCT's unit is write-protected.
protected:
        LD      A,(IY+4)
        AND     3
        LD      B,A
        INC     B
        IN      A,(HD_PROTECT)
pr_bit:
        RLA
        DJNZ    pr_bit
        SBC     A,A
        RET
res_end:

reloc:
        DEFW    r_last
        DEFW    rl_1+1,rl_2+1,rl_3+1,rl_4+1,rl_5+1,rl_6+1,rl_7+1,rl_8+1,rl_9+1
        DEFW    rl_10+1,rl_11+1,rl_12+1,rl_13+1,rl_14+1,rl_15+1,rl_16+1,rl_17+1
        DEFW    rl_18+1,rl_19+1,rl_20+1,rl_21+1,rl_22+1
        DEFW    rl_24+1,rl_25+1,rl_26+1
        DEFW    rj_1+1,rj_2+1,rj_3+1,rj_4+1,rj_5+1,rj_6+1,rj_7+1,rj_8+1,rj_9+1,rj_10+1,rj_11+1
        DEFW    rl_27+1
        DEFW    0

RES_SIZE        EQU     res_end-res_start

; --- Installation -----------------------------------------------------------
; SYSTEM (DRIVE=d,DRIVER="PHARD") loads this file and starts it with
; DE => the drive's DCT and bit 3 of the C flag set; it returns there.

cmd_entry:
        LD      (dct),DE
        PUSH    DE
        svc     @FLAGS
        POP     DE
        BIT     3,(IY+FLAG_C)
        JP      Z,usage

        LD      DE,module_name  ; already resident?
        svc     @GTMOD
        LD      (resident),HL
        JR      Z,in_have
        LD      HL,0
        LD      (resident),HL
in_have:
        CALL    choose_unit
        JP      NZ,in_no_unit
        CALL    read_geometry
        RET     NZ

        LD      HL,(resident)
        LD      A,H
        OR      L
        JR      NZ,in_resident
        CALL    install
        RET     NZ
in_resident:

        LD      HL,(resident)   ; units in use
        LD      DE,res_units-res_start
        ADD     HL,DE
        LD      A,(unit_bit)
        OR      (HL)
        LD      (HL),A
        LD      DE,res_dircyl-res_units
        ADD     HL,DE
        LD      A,(unit)
        ADD     A,L
        LD      L,A
        JR      NC,in_dir
        INC     H
in_dir:
        LD      A,(dir_cylinder)
        LD      (HL),A

        LD      IY,(dct)        ; the DCT
        LD      HL,(resident)
        LD      DE,res_entry-res_start
        ADD     HL,DE
        DI
        LD      (IY+0),0C3H     ; JP to the driver
        LD      (IY+1),L
        LD      (IY+2),H
        LD      (IY+3),08H      ; a hard drive
        LD      A,(unit)        ; on a controller of its own: FORMAT and
        OR      10H             ; CKDRV leave out their floppy tests
        LD      (IY+4),A
        LD      (IY+5),0
        LD      A,(cylinders)
        DEC     A
        LD      (IY+6),A
        LD      A,(heads)
        DEC     A
        RRCA
        RRCA
        RRCA
        OR      1FH             ; 32 sectors a track
        LD      (IY+7),A
        LD      A,(granules)
        DEC     A
        RRCA
        RRCA
        RRCA
        LD      B,A
        LD      A,(gran_sectors)
        DEC     A
        OR      B
        LD      (IY+8),A
        LD      A,(dir_cylinder)
        LD      (IY+9),A
        EI

        LD      HL,drive_msg
        CALL    print_z
        LD      HL,(dct)        ; the drive's number from its DCT's place
        LD      DE,-DCT_TABLE
        ADD     HL,DE
        LD      DE,0
        CALL    div10
        CALL    print_dec32
        LD      HL,unit_msg
        CALL    print_z
        LD      A,(unit)
        ADD     A,'0'
        CALL    print_char
        LD      HL,comma_msg
        CALL    print_z
        LD      A,(cylinders)
        LD      L,A
        LD      H,0
        OR      A
        JR      NZ,in_cyl
        INC     H
in_cyl:
        LD      DE,0
        CALL    print_dec32
        LD      HL,cyl_msg
        CALL    print_z
        LD      A,(heads)
        ADD     A,'0'
        CALL    print_char
        LD      HL,heads_msg
        CALL    print
        XOR     A
        RET

in_no_unit:
        LD      HL,no_unit_msg
        CALL    print
        OR      1
        RET

; The unit for this DCT: its own when it already uses this driver, else
; the lowest one without a drive. NZ when all four have one.
choose_unit:
        LD      HL,(resident)
        LD      A,H
        OR      L
        LD      C,0             ; units in use
        JR      Z,cu_free
        LD      DE,res_units-res_start
        ADD     HL,DE
        LD      C,(HL)
        LD      IX,(dct)        ; this DCT already on the driver?
        LD      A,(IX+0)
        CP      0C3H
        JR      NZ,cu_free
        LD      HL,(resident)
        LD      DE,res_entry-res_start
        ADD     HL,DE
        LD      A,(IX+1)
        CP      L
        JR      NZ,cu_free
        LD      A,(IX+2)
        CP      H
        JR      NZ,cu_free
        LD      A,(IX+4)
        AND     3
        JR      cu_take
cu_free:
        LD      A,0
        LD      B,4
cu_bit:
        RRC     C
        JR      NC,cu_take
        INC     A
        DJNZ    cu_bit
        OR      1               ; NZ: none left
        RET
cu_take:
        LD      (unit),A
        LD      B,A
        INC     B
        LD      A,80H
cu_mask:
        RLCA
        DJNZ    cu_mask
        LD      (unit_bit),A
        XOR     A
        RET

; The image's geometry from its header. NZ after a message when it cannot
; be read or does not suit LS-DOS.
read_geometry:
        LD      A,(unit)
        emt     EMT_OPENDISK    ; DE <= handle
        JP      NZ,rg_host_fail
        LD      (disk_fd),DE
        LD      HL,header
        LD      BC,256
        emt     EMT_READ
        PUSH    AF
        PUSH    BC
        LD      DE,(disk_fd)
        emt     EMT_CLOSEDISK
        POP     BC
        POP     AF
        JP      NZ,rg_host_fail
        LD      A,B             ; 256 bytes
        DEC     A
        JP      NZ,rg_bad
        LD      A,(header)
        CP      56H
        JP      NZ,rg_bad
        LD      A,(header+1)
        CP      0CBH
        JP      NZ,rg_bad
        LD      A,(header+28)   ; cylinders, 0 = 256
        LD      (cylinders),A
        OR      A
        JR      Z,rg_cut
        CP      MAX_CYLINDERS+1
        JR      C,rg_heads
rg_cut:
        LD      A,MAX_CYLINDERS
        LD      (cylinders),A
        LD      HL,cut_msg
        CALL    print
rg_heads:
        LD      A,(header+29)   ; sectors a cylinder, 0 = 256
        LD      B,A
        AND     1FH
        JR      NZ,rg_bad
        LD      A,B
        RLCA
        RLCA
        RLCA
        AND     7
        JR      NZ,rg_heads1
        LD      A,8
rg_heads1:
        LD      (heads),A       ; 32 sectors a head
        ADD     A,A
        ADD     A,A
        LD      (gran_sectors),A
        LD      A,8             ; 8 granules of heads * 4 sectors
        LD      (granules),A
        LD      A,(header+30)   ; or as many as the image asks for
        OR      A
        JR      Z,rg_dir
        CP      9
        JR      NC,rg_dir
        LD      C,A             ; sectors a cylinder / granules
        LD      D,0
        LD      E,A
        LD      A,(heads)
        LD      L,A
        LD      H,D
        ADD     HL,HL
        ADD     HL,HL
        ADD     HL,HL
        ADD     HL,HL
        ADD     HL,HL
        LD      B,D
rg_div:
        INC     B
        LD      A,B
        CP      33
        JR      NC,rg_dir       ; more than 32 sectors a granule
        OR      A
        SBC     HL,DE
        JR      Z,rg_divided
        JR      NC,rg_div
        JR      rg_dir          ; not a whole number of sectors
rg_divided:
        LD      A,B
        LD      (gran_sectors),A
        LD      A,C
        LD      (granules),A
rg_dir:
        LD      A,(header+31)   ; the directory cylinder
        LD      B,A
        LD      A,(cylinders)
        DEC     A
        CP      B
        LD      A,B
        JR      C,rg_mid
        OR      A
        JR      NZ,rg_done
rg_mid:
        LD      A,(cylinders)   ; none usable: the middle one
        SRL     A
rg_done:
        LD      (dir_cylinder),A
        XOR     A
        RET
rg_host_fail:
        PUSH    AF
        LD      HL,hard_msg
        CALL    print_z
        LD      A,(unit)
        ADD     A,'0'
        CALL    print_char
        LD      HL,colon_blank
        CALL    print_z
        POP     AF
        CALL    host_text
        OR      1
        RET
rg_bad:
        LD      HL,bad_msg
        CALL    print
        OR      1
        RET

; Copies the resident driver into the low driver area when it has room,
; else below HIGH$, and relocates it. NZ after a message when neither has.
install:
        LD      DE,'I'*256+'K'  ; the word before *KI's DCB: the end of the
        svc     @GTDCB          ; low driver area
        DEC     HL
        LD      D,(HL)
        DEC     HL
        LD      E,(HL)
        LD      (low_ptr),HL
        PUSH    DE
        LD      HL,RES_SIZE
        ADD     HL,DE
        LD      BC,LOW_LIMIT+1
        OR      A
        SBC     HL,BC
        POP     DE
        JR      NC,in_high
        PUSH    DE              ; the low area has room
        LD      HL,RES_SIZE
        ADD     HL,DE
        EX      DE,HL
        LD      HL,(low_ptr)
        LD      (HL),E
        INC     HL
        LD      (HL),D
        POP     HL
        JR      in_copy
in_high:
        LD      HL,0
        LD      B,0
        svc     @HIGH
        LD      DE,-RES_SIZE
        ADD     HL,DE
        PUSH    HL              ; the new HIGH$
        LD      DE,cmd_end      ; clear of this program
        OR      A
        SBC     HL,DE
        POP     HL
        JR      C,in_full
        LD      B,0
        svc     @HIGH
        JR      NZ,in_full
        INC     HL
in_copy:
        LD      (resident),HL
        EX      DE,HL
        LD      HL,res_start
        LD      BC,RES_SIZE
        LDIR
        LD      HL,reloc        ; every absolute address moves as well
in_reloc:
        LD      E,(HL)
        INC     HL
        LD      D,(HL)
        INC     HL
        LD      A,D
        OR      E
        JR      Z,in_placed
        PUSH    HL
        EX      DE,HL           ; where the address is kept, here ...
        LD      DE,-res_start
        ADD     HL,DE
        LD      DE,(resident)
        ADD     HL,DE           ; ... and there
        LD      E,(HL)
        INC     HL
        LD      D,(HL)
        PUSH    HL
        EX      DE,HL
        LD      DE,-res_start
        ADD     HL,DE
        LD      DE,(resident)
        ADD     HL,DE
        EX      DE,HL
        POP     HL
        LD      (HL),D
        DEC     HL
        LD      (HL),E
        POP     HL
        JR      in_reloc
in_placed:
        XOR     A
        RET
in_full:
        LD      HL,memory_msg
        CALL    print
        OR      1
        RET

usage:
        LD      HL,usage_msg
        CALL    print
        JP      exit_fail

        INCLUDE "hostlib.inc"

LOW_LIMIT       EQU     12FFH   ; the low driver area ends here
DCT_TABLE       EQU     0470H   ; LS-DOS's eight DCTs of 10 bytes

module_name:
        DEFM    "PHARD"
        DEFB    ETX
usage_msg:
        DEFM    "Usage: SYSTEM (DRIVE=d,DRIVER=",22H,"PHARD",22H,")"
        DEFB    CR
drive_msg:
        DEFM    "Drive :"
        DEFB    0
unit_msg:
        DEFM    " is hard drive "
        DEFB    0
comma_msg:
        DEFM    ", "
        DEFB    0
cyl_msg:
        DEFM    " cylinders, "
        DEFB    0
heads_msg:
        DEFM    " heads"
        DEFB    CR
hard_msg:
        DEFM    "Hard drive "
        DEFB    0
no_unit_msg:
        DEFM    "All four hard drives have a drive already"
        DEFB    CR
bad_msg:
        DEFM    "Not a pelion hard-disk image LS-DOS can use"
        DEFB    CR
cut_msg:
        DEFM    "LS-DOS uses the first 203 cylinders"
        DEFB    CR
memory_msg:
        DEFM    "No memory for the driver"
        DEFB    CR

dct:            DEFW    0
resident:       DEFW    0
low_ptr:        DEFW    0
disk_fd:        DEFW    0
unit:           DEFB    0
unit_bit:       DEFB    0
cylinders:      DEFB    0
heads:          DEFB    0
granules:       DEFB    0
gran_sectors:   DEFB    0
dir_cylinder:   DEFB    0
header:         DEFS    256
cmd_end:
