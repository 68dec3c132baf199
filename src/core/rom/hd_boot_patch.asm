; pelion's Model I hard-disk boot patch, written over a Level II ROM when the
; option hdboot is set. A new power-on path boots sector 0 of hard drive 0
; (or, with no controller or with SPACE held, sector 0 of floppy drive 0)
; to 4200h and starts it; BREAK, or neither device, leaves the boot to the
; ROM. The sign-on shrinks to "R/S L2.." so that its texts make room.
;
; Only the runs between a run_<name> label and its run_<name>_end label are
; written over the ROM; everything else stays the ROM's own.
; Regenerate hd_boot_patch_runs.inc with tools/gen_rom_bytes.sh.

RAMINIT equ     06D2h           ; the ROM's table of RAM vectors and pointers
RAMINITLEN equ  36h
RAMCLEAR equ    27h             ; bytes cleared after the table
STACK   equ     407Dh
BOOT    equ     4200h
KBROW6  equ     3840h           ; ENTER CLEAR BREAK arrows SPACE (bit 7)
POWERON equ     0075h           ; the ROM's own power-on code goes on here
RESETBTN equ    06CCh           ; and its reset-button code here

HDDATA  equ     0C8h
HDDRIVE equ     0CEh            ; size/drive/head; C9h-CDh below it
HDSTAT  equ     0CFh            ; status and command
HDREAD  equ     20h             ; read one sector

FDCMD   equ     37ECh           ; WD1771 command and status
FDSEC   equ     37EEh
FDSEL   equ     37E1h           ; drive select latch
FDRESTORE equ   03h
FDREAD  equ     8Ch

; --- The NMI (reset button): A = 0FFh with Z clear tells the power-on path
; that it came from the button. 0002h is the ROM's jump to 0674h.
        org     0066h
run_nmi:
        or      0FFh
        jr      0002h
; Hard-disk helpers: issue command A, then wait until the controller is
; ready and not busy; returns A = 0.
hdcmd:  out     (HDSTAT), a
hdwait: in      a, (HDSTAT)
        and     0C0h
        sub     40h
        jr      nz, hdwait
        ret
        ld      de, 4080h       ; the ROM's first power-on instruction, kept
run_nmi_end:

; --- The two texts of the shortened sign-on.
        org     00B5h
run_memtext:
        ld      hl, memtext
run_memtext_end:

        org     00FCh
run_signtext:
        ld      hl, signtext
run_signtext_end:

; --- Hard-disk boot: drive 0, head 0, cylinder 0, sector 0 to BOOT.
        org     0105h
run_hdboot:
hdboot: ld      hl, BOOT
        push    hl              ; the RET below enters the sector
        call    hdwait
        ld      bc, 6 * 256 + HDDRIVE   ; ports CEh down to C9h get 0
hdzero: out     (c), a
        dec     c
        djnz    hdzero
        ld      a, HDREAD
        call    hdcmd
        inir                    ; B = 0: 256 bytes from C8h
        ret
run_hdboot_end:

        org     0471h
run_sign:
        jr      signend
signtext:
        db      "R/S L2..", 0Dh, 0
signend:
        call    0541h           ; where the ROM's sign-on goes on
run_sign_end:

        org     2FFBh
run_mem:
memtext:
        db      "Mem.", 0
run_mem_end:

; --- Power-on path, entered from 0000h (Z set) or from the NMI (Z clear).
        org     0674h
run_poweron:
        ex      af, af'         ; keep the entry's flags for the exit test
        xor     a
        out     (0FFh), a       ; cassette and video latch cleared
copy:   ld      de, 4000h       ; 256 copies: a delay for the devices too
        ld      hl, RAMINIT
        ld      bc, RAMINITLEN
        ldir
        dec     a
        jr      nz, copy
        ld      b, RAMCLEAR
clear:  ld      (de), a
        inc     de
        djnz    clear
        ld      sp, STACK
        ld      a, (KBROW6)
        bit     2, a            ; BREAK: no boot
        jr      nz, leave
        rla                     ; SPACE: not from the hard disk
        jr      c, floppy
        in      a, (HDSTAT)
        inc     a               ; 0FFh: no controller
        jp      nz, hdboot
floppy: ld      hl, FDCMD
        ld      a, (hl)
        inc     a               ; 0FFh: no controller
        jr      z, leave
        ld      a, 1
        ld      (FDSEL), a
        ld      (hl), FDRESTORE
        djnz    $               ; B = 0: the command takes hold
fdbusy: bit     0, (hl)
        jr      nz, fdbusy
        ld      de, FDSEC
        xor     a
        ld      (de), a         ; sector 0
        inc     de              ; the data register
        ld      b, BOOT / 256   ; C = 0 since the copy
        push    bc
        ld      (hl), FDREAD
fddrq:  bit     1, (hl)
        jr      z, fddrq
        ld      a, (de)
        ld      (bc), a
        inc     c
        jr      nz, fddrq
        ret
        if      $ > 06C8h
        .error  the power-on path runs into the exit test
        endif
        ds      06C8h - $       ; the exit test's address is fixed
leave:  ex      af, af'
        jp      z, POWERON
run_poweron_end:
