; pelion's firmware for the Exatron Stringy Floppy, mapped at 3000h-377Fh of
; a Model I when the stringy drive is fitted. It drives the drive only
; through its port (0F0h + drive number), as the device's own ROM does.
;
; Regenerate stringy_rom_bytes.inc with tools/gen_rom_bytes.sh.
;
; ENTRY POINTS (call them; each returns with A = 0 and Z set on success, or
; A = an error code and NZ). Interrupts are off while the tape runs and are
; restored on return; the motor is off on return. C, IX, IY and the
; alternate registers are kept only where said; IX is kept.
;
;   3000h  ESF_STATUS  A = drive 0-7.
;                      Out: A = 0 (a writable wafer), 1 (no wafer) or
;                      2 (write-protected); B = the drive's status byte
;                      (when a wafer is in). DE, HL kept.
;   3003h  ESF_SAVE    A = drive, HL = first byte, DE = length (1-65535).
;                      Appends the block as a new file after the last file
;                      on the loop. Out: B = its file number (1 = the first
;                      on the loop). DE, HL kept.
;   3006h  ESF_LOAD    A = drive, B = file number (1-255), HL = where to
;                      load it, or 0 for the address it was saved from.
;                      Out: HL = where it went, DE = its length; B kept.
;   3009h  ESF_FIND    A = drive, B = file number (1-255). Finds the file
;                      without loading it. Out: HL = the address it was
;                      saved from, DE = its length; B kept. To walk the
;                      loop, ask for 1, 2, 3 ... until error 3.
;   300Ch  ESF_ERRMSG  A = error code. Out: HL = its message, upper case,
;                      ending in a zero byte. Every other register kept.
;
; Error codes: 1 no wafer, 2 write-protected, 3 no such file, 4 the end
; of the tape came before the file was written, 5 checksum error, 6 bad
; drive, length or file number, 7 a record broke off, 8 not a wafer
; written by this firmware.
;
; THE TAPE. Data is written as runs between flux changes, on the drive's
; grid of 124 T-state cells: a run of 1 cell is leader, 2 cells a 0 bit,
; 3 cells a 1 bit. A record is 40 leader runs, a start run of 3 cells, its
; bytes (least significant bit first) and a checksum byte that makes the
; bytes add up to 0, then one leader run that ends the last bit. Each
; record is one stretch of the write gate. A file is a header record
; (5Ah, address, length, both low byte first) and a data record; after the
; last file comes an end record (0E0h and four zero bytes). Every motor
; start runs the tape from the loop start, so a save reads to the end of
; the last file first and writes its file over the old end record.
;
; TIMING (T-states as this machine counts them: IN r,(C) takes 11). The
; drive stores each interval between two flux changes as the number of
; whole cells in it, so the writer makes every interval 4 T-states longer
; than its cells (128, 252, 376); the comments give the T-states of every
; path between two OUTs. The reader times runs by counting 38 T-state
; polls and allows for the work it does between runs, so its 0/1 decision
; falls between a run of 2 and of 3 cells (283-287 T-states after the
; change that started the run) on every path.

PORT0   equ     0F0h
DRIVES  equ     8

MOTOR   equ     01h             ; output port
GATE    equ     04h
WDATA   equ     80h
I_WP    equ     01h             ; input port
I_EOT   equ     04h
I_NOWAF equ     08h
I_DATA  equ     80h

E_NOWAFER  equ  1
E_PROTECT  equ  2
E_NOTFOUND equ  3
E_EOT      equ  4
E_CHECKSUM equ  5
E_PARAM    equ  6
E_READ     equ  7
E_FORMAT   equ  8
NERRORS    equ  9

MARK_FILE equ   5Ah
MARK_END  equ   0E0h

LEADER  equ     40              ; leader runs written before a record
LEADMIN equ     16              ; leader runs the reader wants to see
STMO    equ     20              ; polls of silence (6 cells) the search allows
SILENCES equ    20              ; silences before the search gives up
RTMO    equ     10              ; polls a data run may take after a bit

; The frame each entry point keeps below its return address (IX).
FR_MARK equ     0               ; header record: marker
FR_ADDR equ     1               ;   address
FR_LEN  equ     3               ;   length
FR_SUM  equ     5               ; checksum of the record being written
FR_WANT equ     6               ; file number asked for
FR_DSUM equ     7               ; checksum of the data being saved
FR_PORT equ     8               ; drive port, 0 while unknown
FR_NUM  equ     9               ; B on return
FR_HL   equ     10              ; HL on return
FR_DE   equ     12              ; DE on return
FR_IFF  equ     14              ; interrupts were on
FR_CODE equ     15              ; A on return
FRAME   equ     16

        org     3000h
        jp      esf_status
        jp      esf_save
        jp      esf_load
        jp      esf_find
        jp      esf_errmsg

; --- Entry points ----------------------------------------------------------

esf_status:
        push    ix
        ld      ix, -FRAME
        add     ix, sp
        ld      sp, ix
        call    setup
        in      a, (c)
        ld      (ix+FR_NUM), a
        and     I_WP
        ld      a, 0
        jp      z, finish
        ld      a, E_PROTECT
        jp      finish

esf_save:
        push    ix
        ld      ix, -FRAME
        add     ix, sp
        ld      sp, ix
        call    setup
        ld      a, d
        or      e
        ld      a, E_PARAM
        jp      z, fail
        in      a, (c)
        and     I_WP
        ld      a, E_PROTECT
        jp      nz, fail
        call    sum8            ; the data's checksum, before the tape runs
        ld      (ix+FR_DSUM), a
        call    start           ; first pass: how many files are there?
        call    count
        ld      a, (ix+FR_NUM)
        inc     a
        ld      a, E_FORMAT
        jp      z, fail         ; no room for file number 256
        call    start           ; second pass: to the end of the last file
        ld      a, (ix+FR_NUM)
        or      a
        jr      z, sv_go        ; a blank wafer: write from the loop start
        ld      b, a
        call    seek
        call    length
        call    rskip
        ld      a, E_FORMAT
        jp      c, fail
        ld      a, E_CHECKSUM
        jp      nz, fail
sv_go:  ld      (ix+FR_MARK), MARK_FILE
        ld      a, (ix+FR_HL)
        ld      (ix+FR_ADDR), a
        ld      a, (ix+FR_HL+1)
        ld      (ix+FR_ADDR+1), a
        ld      a, (ix+FR_DE)
        ld      (ix+FR_LEN), a
        ld      a, (ix+FR_DE+1)
        ld      (ix+FR_LEN+1), a
        call    whead           ; the header record
        ld      a, (ix+FR_DSUM)
        ld      (ix+FR_SUM), a
        ld      l, (ix+FR_HL)
        ld      h, (ix+FR_HL+1)
        ld      e, (ix+FR_DE)
        ld      d, (ix+FR_DE+1)
        call    wrec            ; the data record
        ld      (ix+FR_MARK), MARK_END
        xor     a
        ld      (ix+FR_ADDR), a
        ld      (ix+FR_ADDR+1), a
        ld      (ix+FR_LEN), a
        ld      (ix+FR_LEN+1), a
        call    whead           ; the end record
        inc     (ix+FR_NUM)
        xor     a
        jp      finish

esf_load:
        push    ix
        ld      ix, -FRAME
        add     ix, sp
        ld      sp, ix
        call    setup
        call    find
        ld      l, (ix+FR_HL)
        ld      h, (ix+FR_HL+1)
        ld      a, h
        or      l
        jr      nz, ld_to
        ld      l, (ix+FR_ADDR)
        ld      h, (ix+FR_ADDR+1)
ld_to:  ld      (ix+FR_HL), l
        ld      (ix+FR_HL+1), h
        call    length
        ld      (ix+FR_DE), e
        ld      (ix+FR_DE+1), d
        call    rrec
        ld      a, E_FORMAT
        jp      c, fail
        ld      a, E_CHECKSUM
        jp      nz, fail
        xor     a
        jp      finish

esf_find:
        push    ix
        ld      ix, -FRAME
        add     ix, sp
        ld      sp, ix
        call    setup
        call    find
        ld      a, (ix+FR_ADDR)
        ld      (ix+FR_HL), a
        ld      a, (ix+FR_ADDR+1)
        ld      (ix+FR_HL+1), a
        call    length
        ld      (ix+FR_DE), e
        ld      (ix+FR_DE+1), d
        xor     a
        jp      finish

esf_errmsg:
        push    af
        push    de
        cp      NERRORS
        jr      c, em_ok
        ld      a, NERRORS
em_ok:  ld      hl, msgtab
        add     a, a
        ld      e, a
        ld      d, 0
        add     hl, de
        ld      e, (hl)
        inc     hl
        ld      d, (hl)
        ex      de, hl
        pop     de
        pop     af
        ret

; --- Common entry and exit -------------------------------------------------

; Keeps the caller's registers in the frame, turns interrupts off and finds
; the drive. Out: C = the drive's port. Fails on a bad drive or no wafer.
setup:  ld      (ix+FR_HL), l
        ld      (ix+FR_HL+1), h
        ld      (ix+FR_DE), e
        ld      (ix+FR_DE+1), d
        ld      (ix+FR_WANT), b
        ld      (ix+FR_NUM), b
        ld      (ix+FR_PORT), 0
        ld      c, a
        ld      a, i            ; P/V: were interrupts on?
        ld      a, 0
        jp      po, su_off
        inc     a
su_off: ld      (ix+FR_IFF), a
        di
        ld      a, c
        cp      DRIVES
        ld      a, E_PARAM
        jp      nc, fail
        ld      a, c
        add     a, PORT0
        ld      (ix+FR_PORT), a
        ld      c, a
        in      a, (c)
        and     I_NOWAF
        ld      a, E_NOWAFER
        jp      nz, fail
        ret

; A = the result. Reached by a jump from any depth: the frame is found
; through IX.
fail:
finish: ld      sp, ix
        ld      (ix+FR_CODE), a
        ld      a, (ix+FR_PORT)
        or      a
        jr      z, fi_out
        ld      c, a
        xor     a
        out     (c), a          ; motor and write gate off
fi_out: ld      l, (ix+FR_HL)
        ld      h, (ix+FR_HL+1)
        ld      e, (ix+FR_DE)
        ld      d, (ix+FR_DE+1)
        ld      b, (ix+FR_NUM)
        ld      c, (ix+FR_IFF)
        ld      a, (ix+FR_CODE)
        rept    FRAME
        inc     sp
        endm
        pop     ix
        inc     c
        dec     c
        jr      z, fi_ret
        ei
fi_ret: or      a
        ret

; --- Tape positioning --------------------------------------------------------

; Starts the motor: the tape runs from the loop start.
start:  xor     a
        out     (c), a
        ld      a, MOTOR
        out     (c), a
        ret

; Finds file number FR_WANT (not 0) from the loop start; its header is
; in the frame.
find:   ld      a, (ix+FR_WANT)
        or      a
        ld      a, E_PARAM
        jp      z, fail
        call    start
        ld      b, (ix+FR_WANT)
        ; fall through

; Reads headers up to that of file B (1-255) and leaves it in the frame.
; The tape is then just past that header record.
seek:   push    bc
        call    rhead
        pop     bc
        ld      a, E_NOTFOUND
        jp      c, fail
        ld      a, (ix+FR_MARK)
        cp      MARK_FILE
        ld      a, E_NOTFOUND
        jp      nz, fail        ; the end record: no such file
        dec     b
        ret     z
        push    bc
        call    rsync           ; the data record; the next search passes
        pop     bc              ; over its bytes, which hold no leader
        ld      a, E_FORMAT
        jp      c, fail
        jr      seek

; Counts the files from the loop start into FR_NUM.
count:  ld      (ix+FR_NUM), 0
cn_l:   call    rhead
        jr      c, cn_none
        cp      MARK_END
        ret     z
        cp      MARK_FILE
        ld      a, E_FORMAT
        jp      nz, fail
        inc     (ix+FR_NUM)
        jp      z, fail         ; more files than there are numbers
        call    rsync
        ld      a, E_FORMAT
        jp      c, fail
        jr      cn_l
cn_none: ld     a, (ix+FR_NUM)
        or      a
        ret     z               ; a blank wafer
        ld      a, E_FORMAT     ; files, but no end record after them
        jp      fail

; DE = the length in the header in the frame (a length of 0 is no file
; of ours).
length: ld      e, (ix+FR_LEN)
        ld      d, (ix+FR_LEN+1)
        ld      a, d
        or      e
        ret     nz
        ld      a, E_FORMAT
        jp      fail

; --- Reading -----------------------------------------------------------------

; Reads the next header-sized record into the frame. Out: carry when the
; tape holds nothing more; else A = its marker.
rhead:  push    ix
        pop     hl
        ld      de, 5
        call    rrec
        ret     c
        ld      a, E_CHECKSUM
        jp      nz, fail
        ld      a, (ix+FR_MARK)
        or      a
        ret

; Looks for a record: at least LEADMIN one-cell runs, then the start run.
; Out: NC just after the start run, D = the data bit now; carry when there
; is nothing (silence or the end-of-tape mark).
; 99 T-states from one detected change to the next poll on a leader run.
rsync:  push    hl
        in      a, (c)
        and     I_DATA
        ld      d, a
        ld      l, SILENCES
rs_new: ld      e, 0            ; leader runs in a row
rs_run: ld      b, STMO         ; 7
rs_p:   in      a, (c)          ; 11
        xor     d               ; 4
        jp      m, rs_edge      ; 10
        djnz    rs_p            ; 13
        dec     l               ; a silence
        jp      nz, rs_new
        pop     hl
        scf
        ret
rs_edge: and    I_EOT           ; 7
        jp      nz, rs_end      ; 10
        ld      a, d            ; 4
        xor     I_DATA          ; 7
        ld      d, a            ; 4
        ld      a, b            ; 4
        cp      STMO-2          ; 7   fewer than 3 polls: one cell
        jp      c, rs_long      ; 10
        inc     e               ; 4
        jp      nz, rs_run      ; 10
        dec     e
        jp      rs_run
rs_long: ld     a, e            ; 4
        cp      LEADMIN         ; 7
        jp      c, rs_new       ; 10  not after a leader
        pop     hl              ; 10
        ret                     ; 10  NC
rs_end: pop     hl
        scf
        ret

; Reads a record: DE bytes (not 0) to HL and the checksum. Out: carry when
; there is no record; else Z when the checksum matches. A record that
; breaks off fails with E_READ.
; From the change that ends a run to the first poll of the next: 93
; T-states within a byte, 211 after a byte, 172 after the start run; the
; poll budgets set below put the 0/1 split 283-287 T-states after the
; change on each path.
rrec:   push    de
        exx
        pop     bc              ; BC' = bytes to go
        ld      l, 0            ; L' = their sum
        exx
        call    rsync
        ret     c               ; 5
        ld      b, RTMO-2       ; 7
        ld      a, 0            ; 7
        jp      rr_l            ; 10
rr_l:   call    rbyte           ; 17
        ld      (hl), a         ; 7
        inc     hl              ; 6
        exx                     ; 4
        add     a, l            ; 4
        ld      l, a            ; 4
        dec     bc              ; 6
        ld      a, b            ; 4
        or      c               ; 4
        exx                     ; 4
        ld      b, RTMO-3       ; 7
        nop
        nop
        nop
        nop
        nop                     ; 20
        jp      nz, rr_l        ; 10
        call    rbyte           ; the checksum byte
        exx
        add     a, l
        exx
        or      a               ; NC; Z when it all adds up to 0
        ret

; The same, passing over the bytes without storing them.
rskip:  push    de
        exx
        pop     bc
        ld      l, 0
        exx
        call    rsync
        ret     c
        ld      b, RTMO-2
        ld      a, 0
        jp      rk_l
rk_l:   call    rbyte
        inc     hl              ; in place of the store
        dec     hl
        exx
        add     a, l
        ld      l, a
        dec     bc
        ld      a, b
        or      c
        exx
        ld      b, RTMO-3
        nop
        nop
        nop
        nop
        nop
        jp      nz, rk_l
        call    rbyte
        exx
        add     a, l
        exx
        or      a
        ret

; Reads one byte, 8 runs, into A and E. B = polls the first run may take.
rbyte:  ld      e, 80h          ; 7   carried out when 8 bits are in
rb_p:   in      a, (c)          ; 11
        xor     d               ; 4
        jp      m, rb_edge      ; 10
        djnz    rb_p            ; 13
        jp      rd_err          ; no change: the record broke off
rb_edge: ld     a, d            ; 4
        xor     I_DATA          ; 7
        ld      d, a            ; 4
        ld      a, b            ; 4
        cp      RTMO-1          ; 7
        jp      nc, rd_err      ; 10  a one-cell run inside a record
        cp      5               ; 7   carry: three cells, a 1
        rr      e               ; 8
        ld      b, RTMO         ; 7
        jp      nc, rb_p        ; 10
        ld      a, e            ; 4
        ret                     ; 10
rd_err: ld      a, E_READ
        jp      fail

; --- Writing -----------------------------------------------------------------

; A = minus the sum of DE bytes (not 0) from HL. Keeps C.
sum8:   xor     a
s8_l:   add     a, (hl)
        inc     hl
        dec     de
        ld      b, a
        ld      a, d
        or      e
        ld      a, b
        jr      nz, s8_l
        neg
        ret

; Writes the header-sized record in the frame.
whead:  push    ix
        pop     hl
        ld      de, 5
        call    sum8
        ld      (ix+FR_SUM), a
        push    ix
        pop     hl
        ld      de, 5
        ; fall through

; Writes a record: DE bytes (not 0) from HL, then the checksum in FR_SUM.
; The T-states between two OUTs are given for each path.
wrec:   inc     de
        push    de
        exx
        pop     bc              ; BC' = bytes + 1: taken down before each
        exx
        ld      a, MOTOR+GATE
        ld      d, a
        out     (c), a          ; the write starts
        ld      b, 15           ; 7    to the first change: 318
wr_pre: djnz    wr_pre          ; 190
        ld      e, LEADER       ; 7
wl_run: ld      b, 5            ; 7    leader run: 128
wl_d:   djnz    wl_d            ; 60
        nop
        nop
        nop
        nop
        nop                     ; 20
        ld      a, d            ; 4
        xor     WDATA           ; 7
        ld      d, a            ; 4
        out     (c), a          ; 12
        dec     e               ; 4
        jp      nz, wl_run      ; 10
        scf                     ; 4    start run: 376
        ld      b, 12           ; 7
        call    wrun            ; 17
        jp      wcnt            ; 10
wcnt:   exx                     ; 4    from the change ending the last
        dec     bc              ; 6    bit (or the start run) to the one
        ld      a, b            ; 4    ending bit 0: 252 or 376
        or      c               ; 4
        exx                     ; 4
        jp      z, wsum         ; 10
        in      a, (c)          ; 11
        and     I_EOT           ; 7
        jp      nz, w_eot       ; 10
        ld      e, (hl)         ; 7
        inc     hl              ; 6
        nop
        nop                     ; 8
        rr      e               ; 8
        ld      b, 5            ; 7
        call    wrun            ; 17
        rr      e               ; 8    bits 1-7: 252 or 376
        ld      b, 12           ; 7
        call    wrun            ; 17
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        jp      wcnt            ; 10
wsum:   in      a, (c)          ; 11   bit 0 of the checksum: 252 or 376
        and     I_EOT           ; 7
        jp      nz, w_eot       ; 10
        ld      e, (ix+FR_SUM)  ; 19
        ld      a, 0            ; 7
        nop
        nop                     ; 8
        rr      e               ; 8
        ld      b, 4            ; 7
        call    wrun            ; 17
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        rr      e
        ld      b, 12
        call    wrun
        ld      b, 6            ; 7    the leader run that ends it: 128
wt_d:   djnz    wt_d            ; 73
        ld      a, 0            ; 7
        nop                     ; 4
        ld      a, d            ; 4
        xor     WDATA           ; 7
        ld      d, a            ; 4
        out     (c), a          ; 12
        ld      b, 8
wt_e:   djnz    wt_e            ; about a cell more
        ld      a, MOTOR
        out     (c), a          ; the write ends
        ret
w_eot:  ld      a, E_EOT
        jp      fail

; Ends a run of 2 cells (carry clear) or 3 cells (carry set) with a flux
; change. B = the caller's delay count (see the paths above).
wrun:   jr      nc, wr_0        ; 12 / 7
        ld      a, 7            ; 7    a third cell: 124 more in all
wr_w:   dec     a               ; 4
        jr      nz, wr_w        ; 12 / 7
        nop                     ; 4
        nop                     ; 4
        ld      a, 0            ; 7
wr_0:   nop
        nop
        nop
        nop
        nop                     ; 20
wr_d:   djnz    wr_d            ; 13 B - 5
        ld      a, d            ; 4
        xor     WDATA           ; 7
        ld      d, a            ; 4
        out     (c), a          ; 12   the change
        ret                     ; 10

; --- Messages ------------------------------------------------------------------

msgtab: dw      m_ok, m_nowafer, m_protect, m_notfound, m_eot
        dw      m_checksum, m_param, m_read, m_format, m_unknown
m_ok:       db  "OK", 0
m_nowafer:  db  "NO WAFER", 0
m_protect:  db  "WAFER IS WRITE PROTECTED", 0
m_notfound: db  "FILE NOT FOUND", 0
m_eot:      db  "END OF TAPE", 0
m_checksum: db  "CHECKSUM ERROR", 0
m_param:    db  "BAD PARAMETER", 0
m_read:     db  "READ ERROR", 0
m_format:   db  "NOT A WAFER OF THIS FORMAT", 0
m_unknown:  db  "UNKNOWN ERROR", 0

        ds      3780h - $, 0FFh
        end
