; pelion built-in boot ROM for a Model 4P without a ROM image: reads the boot
; sector (track 0, sector 1) of drive 0 to 0x4300 and runs it, or shows on
; row 7 of the screen why it could not.
;
; Regenerate rom4p_bytes.inc with tools/gen_rom_bytes.sh.

ROW7    equ     3DC0h
BOOT    equ     4300h           ; where the boot sector is loaded and started
RAMVEC  equ     4000h           ; restart vectors and boot hand-over in RAM

FDCCMD  equ     0F0h            ; WD1793 command / status
FDCSEC  equ     0F2h
FDCDATA equ     0F3h
DRVSEL  equ     0F4h
NMIMASK equ     0E4h
ROMSEL  equ     9Ch             ; 1 = boot ROM in, 0 = out
MEMCTL  equ     84h
SPEED   equ     0ECh

SELECT  equ     81h             ; drive 0, double density

        org     0
        di
        ld      a, 1
        out     (ROMSEL), a
        jp      init

        ds      08h - $, 0
        jp      RAMVEC + 0
        ds      10h - $, 0
        jp      RAMVEC + 3
        ds      18h - $, 0
        jp      RAMVEC + 6
        ds      20h - $, 0
        jp      RAMVEC + 9
        ds      28h - $, 0
        jp      RAMVEC + 12
        ds      30h - $, 0
        jp      RAMVEC + 15
        ds      38h - $, 0
        jp      RAMVEC + 18

; 32 bytes copied to 0x4000: seven restart vectors that return at once, the
; NMI vector, the 'MO' mark and the hand-over that switches this ROM out.
ramimg: ret
        defb    0, 0
        ret
        defb    0, 0
        ret
        defb    0, 0
        ret
        defb    0, 0
        ret
        defb    0, 0
        ret
        defb    0, 0
        ret
        defb    0, 0
        jp      nmi             ; 0x4015
        defm    "MO"            ; 0x4018
        xor     a               ; 0x401A
        out     (ROMSEL), a
        jp      BOOT
RAMLEN  equ     $ - ramimg
HANDOVR equ     RAMVEC + RAMLEN - 6

        ds      66h - $, 0
        jp      RAMVEC + 15h

init:   xor     a
        out     (NMIMASK), a    ; no NMI sources
        ld      a, 1
        out     (MEMCTL), a     ; map 1: writes below 0x4000 reach RAM
        ld      a, 50h
        out     (SPEED), a
        ld      sp, 4200h
        ld      hl, ramimg
        ld      de, RAMVEC
        ld      bc, RAMLEN
        ldir
        ld      hl, 3C00h
        ld      de, 3C01h
        ld      bc, 3FFh
        ld      (hl), ' '
        ldir
        im      1

        ld      a, 5
        defb    0EDh, 3Ch       ; emt_misc 5: HL = emulated model
        ld      a, l
        cp      5
        jr      z, drive
        ld      hl, wrongm
        ld      de, ROW7
        ld      bc, WRONGLEN
        ldir
        add     a, '0'
        ld      (de), a
stop:   jr      stop

; Is there a disk in drive 0? An empty drive shows the index hole all the
; time.
drive:  ld      a, SELECT
        out     (DRVSEL), a
        ld      a, 0D0h         ; force interrupt
        call    command
        ld      a, 0Ch          ; restore
        call    command
        ld      b, 0
index:  in      a, (FDCCMD)
        bit     1, a
        jr      z, spins
        djnz    index
        ld      a, 2
        jr      fail
spins:  and     99h             ; not ready, seek error, CRC error, busy
        jr      nz, fail

        xor     a
        out     (FDCDATA), a
        ld      a, 18h          ; seek track 0
        call    command
        ld      a, 1
        out     (FDCSEC), a
        ld      a, SELECT
        out     (DRVSEL), a
        ld      a, 80h          ; read sector
        out     (FDCCMD), a
        ld      b, 20
settle: djnz    settle
        ld      hl, BOOT
        call    read            ; comes back through the NMI, status in A
        and     1Ch             ; record not found, CRC error, lost data
        jp      z, HANDOVR

; Show the message for the lowest set bit of the status in A and stop.
fail:   ld      hl, msgtab
        ld      b, 8
lowbit: rrca
        jr      c, found
        inc     hl
        inc     hl
        djnz    lowbit
found:  ld      e, (hl)
        inc     hl
        ld      d, (hl)
        ex      de, hl
        ld      de, ROW7
show:   ld      a, (hl)
        or      a
        jr      z, stop
        ld      (de), a
        inc     hl
        inc     de
        jr      show

; Issues the controller command in A, lets it start, then waits until the
; controller is no longer busy or the drive is not ready.
command:
        out     (FDCCMD), a
        ld      b, 100
cmddly: djnz    cmddly
cmdwt:  in      a, (FDCCMD)
        bit     0, a
        ret     z
        bit     7, a
        ret     nz
        jr      cmdwt

; Moves sector bytes to (HL) as the controller offers them. Never returns by
; itself: the end-of-command NMI returns to the caller. The NMI is enabled
; here, after the return address is on the stack, so that an early end of
; command finds the stack as the handler expects.
read:   ld      a, 0C0h         ; NMI on controller interrupt and motor off
        out     (NMIMASK), a
rdwait: in      a, (FDCCMD)
        and     16h
        jr      z, rdwait
        in      a, (FDCDATA)
        ld      (hl), a
        inc     hl
        ld      a, SELECT
        out     (DRVSEL), a
        jr      rdwait

nmi:    xor     a
        out     (NMIMASK), a
        ld      a, SELECT
        out     (DRVSEL), a
        in      a, (FDCCMD)
        pop     hl              ; drop the interrupted address
        ret                     ; back to the caller of read

msgtab: defw    nodisk, nodisk, rombug, crcerr, notfnd, rombug, rombug, nodisk
        defw    rombug          ; no bit set

wrongm: defm    "This ROM code does NOT work when emulating Model "
WRONGLEN equ    $ - wrongm
nodisk: defm    "You do not have a disk image loaded"
        defb    0
rombug: defm    "Emulator or ROM bug"
        defb    0
crcerr: defm    "Boot sector CRC error"
        defb    0
notfnd: defm    "Boot sector not found on disk"
        defb    0

        ds      518 - $, 0
        end
