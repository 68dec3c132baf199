// The floppy controller driven by Z80 code on the real machine: the Model
// 4P boots from drive 0 through the built-in boot ROM (with the controller's
// NMI ending the sector read), and a Z80 program assembled here formats a
// track, writes its sectors, reads them back and reads the addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asm/disk_boot_sector.h"
#include "core/z80.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "storage/disk_fixture.h"
#include "storage/trs_disk.h"
#include "storage/trs_mkdisk.h"
#include "support/support.h"
#include "trs.h"

using namespace disk_test;

namespace {

class Z80Disk : public pelion_test::Machine {
 protected:
  void SetUp() override {
    pelion_test::Machine::SetUp();
    char tmpl[] = "/tmp/pelion_z80disk_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int d = 0; d < NDRIVES; d++) {
      trs_disk_remove(d);
      trs_disk_setsize(d, 5);
    }
  }
  void TearDown() override {
    for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
    pelion_test::Machine::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }
  // Assemble Z80 source with pasmo.
  Bytes assemble(const std::string& source) { return pelion_test::assemble(dir_, "prog", source); }
  std::string dir_;
};

// The boot sector (disk_boot_sector.asm): copy a message to the top of the
// screen and stop.
Bytes boot_sector(const std::string& msg) {
  namespace g = guest_disk_boot_sector;
  Bytes b(256, 0x00);
  std::copy(std::begin(g::bytes), std::end(g::bytes), b.begin());
  b[g::COUNT + 1 - 0x4300] = static_cast<std::uint8_t>(msg.size());
  std::copy(msg.begin(), msg.end(), b.begin() + (g::MSG - 0x4300));
  return b;
}

// Track 0 of a double-density disk, sectors 1-18, sector 1 the boot code.
std::vector<Sec> boot_track() {
  return uniform(1, 1, 18, 1, true, 1);
}

Bytes with_boot(Bytes image, long off, int step, const Bytes& sector) {
  for (std::size_t i = 0; i < sector.size(); i++) {
    for (int r = 0; r < step; r++) image[off + static_cast<long>(i) * step + r] = sector[i];
  }
  return image;
}

TEST_F(Z80Disk, Model4PBootsJv3AndDmkThroughTheBootRom) {
  struct Case {
    const char* name;
    int kind;
  };
  for (const Case& c : {Case{"JV3", 3}, Case{"DMK", 4}}) {
    SCOPED_TRACE(c.name);
    std::string msg = std::string("BOOTED FROM ") + c.name + " IMAGE";
    std::vector<Sec> secs = boot_track();
    Bytes image;
    if (c.kind == 3) {
      image = with_boot(make_jv3(secs), jv3_data_offset(secs, 0), 1, boot_sector(msg));
    } else {
      DmkGeom g{2, 1, 0x1900, false};
      // The data CRC must match the boot code: build it as the sector's own data.
      image = make_dmk(g, secs);
      int step = 1;
      long off = dmk_data_offset(g, secs, secs[0], &step);
      Bytes field = {0xA1, 0xA1, 0xA1, 0xFB};
      Bytes code = boot_sector(msg);
      field.insert(field.end(), code.begin(), code.end());
      std::uint16_t crc = crc16(field.data(), field.size());
      code.push_back(static_cast<std::uint8_t>(crc >> 8));
      code.push_back(static_cast<std::uint8_t>(crc));
      image = with_boot(image, off, step, code);
    }
    std::string p = path(std::string("boot.") + c.name);
    write_file(p, image);
    trs_disk_insert(0, p.c_str());
    power_on(5);
    // The boot takes about 50,000 T-states. Well short of the two emulated
    // seconds after which the motor-off interrupt would end a read that
    // never signalled its end, so a missing end-of-read interrupt fails here.
    pelion_test::run_tstates(1000000);
    EXPECT_EQ(pelion_test::video_text(0, msg.size()), msg);
    EXPECT_EQ(read_file(p), image) << "booting only reads";
    trs_disk_remove(0);
  }
}

TEST_F(Z80Disk, Model4PBootRomFailureMessages) {
  struct Case {
    const char* name;
    int sectors_from;  // first sector number on track 0; -1 = no disk
    bool bad_crc;
    const char* message;
  };
  const Case cases[] = {
      {"no disk", -1, false, "You do not have a disk image loaded"},
      {"no sector 1", 2, false, "Boot sector not found on disk"},
      {"bad data CRC", 1, true, "Boot sector CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sectors_from >= 0) {
      DmkGeom g{1, 1, 0x1900, false};
      std::vector<Sec> secs = uniform(1, 1, 10, 1, true, c.sectors_from);
      Bytes image = make_dmk(g, secs);
      if (c.bad_crc) {
        int step = 1;
        image[dmk_data_offset(g, secs, secs[0], &step) + 5] ^= 0x40;
      }
      std::string p = path("fail.dmk");
      write_file(p, image);
      trs_disk_insert(0, p.c_str());
    }
    power_on(5);
    pelion_test::run_tstates(12000000);
    std::string m = c.message;
    EXPECT_EQ(pelion_test::video_text(0x1C0, m.size()), m);
    trs_disk_remove(0);
  }
}

// Formats one track, writes every sector, reads them back, then reads
// NSEC+2 addresses. Parameters at 5F00h, buffers as below. Ends at DONE.
const char* format_program = R"(
sel     equ 5F00h   ; drive select value (density in bit 7)
trk     equ 5F01h   ; track
nsec    equ 5F02h   ; sectors on the track
first   equ 5F03h   ; first sector number
stat    equ 5F10h   ; OR of statuses: +0 write track, +1 writes, +2 reads, +3 addresses
cursec  equ 5F20h
trkbuf  equ 6000h   ; the bytes of the track
wrbuf   equ 8000h   ; data to write, 256 bytes per sector
rdbuf   equ 0A000h  ; data read back
adrbuf  equ 0C000h  ; six bytes per address read

        org 5000h
        jp main
done:   jr done

main:   di
        xor a
        out (0E4h),a        ; no floppy NMIs: this program polls
        ld hl,stat
        ld b,4
clr:    ld (hl),a
        inc hl
        djnz clr
        call select
        ld a,0D0h
        out (0F0h),a
        xor a
        out (0F0h),a        ; restore
        call waitnb
        ld a,(trk)
        out (0F3h),a
        ld a,10h
        out (0F0h),a        ; seek
        call waitnb

        call select
        ld hl,trkbuf
        ld a,0F4h
        out (0F0h),a        ; write track
wt:     in a,(0F0h)
        bit 1,a
        jr z,wt1
        ld a,(hl)
        out (0F3h),a
        inc hl
        jr wt
wt1:    bit 0,a
        jr nz,wt
        ld (stat),a

        ld a,(first)
        ld (cursec),a
        ld a,(nsec)
        ld b,a
        ld hl,wrbuf
ws:     push bc
        call select
        ld a,(cursec)
        out (0F2h),a
        ld a,0A0h
        out (0F0h),a        ; write sector
ws1:    in a,(0F0h)
        bit 1,a
        jr z,ws2
        ld a,(hl)
        out (0F3h),a
        inc hl
        jr ws1
ws2:    bit 0,a
        jr nz,ws1
        ld de,stat+1
        call orstat
        call nextsec
        pop bc
        djnz ws

        ld a,(first)
        ld (cursec),a
        ld a,(nsec)
        ld b,a
        ld hl,rdbuf
rs:     push bc
        call select
        ld a,(cursec)
        out (0F2h),a
        ld a,80h
        out (0F0h),a        ; read sector
rs1:    in a,(0F0h)
        bit 1,a
        jr z,rs2
        in a,(0F3h)
        ld (hl),a
        inc hl
        jr rs1
rs2:    bit 0,a
        jr nz,rs1
        ld de,stat+2
        call orstat
        call nextsec
        pop bc
        djnz rs

        ld a,(nsec)
        add a,2
        ld b,a
        ld hl,adrbuf
ra:     push bc
        call select
        ld a,0C0h
        out (0F0h),a        ; read address
ra1:    in a,(0F0h)
        bit 1,a
        jr z,ra2
        in a,(0F3h)
        ld (hl),a
        inc hl
        jr ra1
ra2:    bit 0,a
        jr nz,ra1
        ld de,stat+3
        call orstat
        pop bc
        djnz ra
        jp done

orstat: ld c,a
        ld a,(de)
        or c
        ld (de),a
        ret
nextsec: ld a,(cursec)
        inc a
        ld (cursec),a
        ret
select: ld a,(sel)
        out (0F4h),a
        ret
waitnb: in a,(0F0h)
        bit 0,a
        jr nz,waitnb
        ret
)";

Bytes track_layout(bool dd, int track, const std::vector<int>& sectors) {
  Bytes b;
  auto rep = [&b](int n, int v) {
    b.insert(b.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(v));
  };
  std::uint8_t gap = dd ? 0x4E : 0xFF;
  // Short enough for 18 sectors in the 6250 byte-times of a 5-inch track.
  rep(dd ? 60 : 40, gap);
  rep(dd ? 12 : 6, 0);
  if (dd) rep(3, 0xF6);
  b.push_back(0xFC);
  rep(dd ? 50 : 26, gap);
  for (int s : sectors) {
    rep(dd ? 12 : 6, 0);
    if (dd) rep(3, 0xF5);
    b.insert(b.end(),
             {0xFE, static_cast<std::uint8_t>(track), 0, static_cast<std::uint8_t>(s), 1, 0xF7});
    rep(dd ? 22 : 11, gap);
    rep(dd ? 12 : 6, 0);
    if (dd) rep(3, 0xF5);
    b.push_back(0xFB);
    rep(256, 0xE5);
    b.push_back(0xF7);
    rep(dd ? 16 : 12, gap);
  }
  rep(8000 - static_cast<int>(b.size()), gap);
  return b;
}

TEST_F(Z80Disk, GuestFormatsWritesAndReadsBackJv3AndDmk) {
  Bytes prog = assemble(format_program);
  ASSERT_GT(prog.size(), 100u);
  struct Case {
    const char* name;
    bool dmk;
    bool dd;
  };
  const Case cases[] = {{"JV3 double density", false, true},
                        {"JV3 single density", false, false},
                        {"DMK double density", true, true},
                        {"DMK single density", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path("fmt.img");
    ASSERT_EQ(c.dmk ? trs_create_blank_dmk(p.c_str(), 2, 2, 0, 0) : trs_create_blank_jv3(p.c_str()),
              0);
    trs_disk_insert(0, p.c_str());
    power_on(4);
    const int track = 3, nsec = c.dd ? 18 : 10, first = 1;
    std::vector<int> order;
    for (int i = 0; i < nsec; i++) order.push_back(first + i);
    Bytes layout = track_layout(c.dd, track, order);
    pelion_support::load_guest(0x5000, prog);
    mem_write(0x5F00, c.dd ? 0x81 : 0x01);
    mem_write(0x5F01, track);
    mem_write(0x5F02, nsec);
    mem_write(0x5F03, first);
    pelion_support::load_guest(0x6000, layout);
    Bytes data(static_cast<std::size_t>(nsec) * 256);
    for (std::size_t i = 0; i < data.size(); i++) {
      data[i] = static_cast<std::uint8_t>((i * 13 + i / 256) ^ 0x5A);
      mem_write(0x8000 + static_cast<int>(i), data[i]);
    }
    z80_state.pc.word = 0x5000;
    int guard = 30000000;
    while (z80_state.pc.word != 0x5003 && guard-- > 0) z80_run(0);
    ASSERT_EQ(z80_state.pc.word, 0x5003) << "the program did not finish";
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(mem_read(0x5F10 + i) & 0x5C, 0) << "status group " << i;
    }
    for (std::size_t i = 0; i < data.size(); i++) {
      ASSERT_EQ(mem_read(0xA000 + static_cast<int>(i)), data[i]) << "read back byte " << i;
    }
    // Addresses in rotation order, each with a good CRC.
    int prev = -1;
    for (int n = 0; n < nsec + 2; n++) {
      Bytes id;
      for (int k = 0; k < 6; k++)
        id.push_back(static_cast<std::uint8_t>(mem_read(0xC000 + 6 * n + k)));
      EXPECT_EQ(id[0], track);
      EXPECT_EQ(id[1], 0);
      EXPECT_EQ(id[3], 1);
      EXPECT_EQ(crc16(id.data(), 6, c.dd ? 0xB230 : 0xEF21), 0) << "address " << n;
      if (prev >= 0) {
        EXPECT_EQ(id[2], prev % nsec + first) << "address " << n;
      }
      prev = id[2];
    }
    // The file has the format's exact layout.
    trs_disk_remove(0);
    Bytes f = read_file(p);
    if (!c.dmk) {
      ASSERT_EQ(f.size(), 0x2200u + data.size());
      for (int i = 0; i < nsec; i++) {
        EXPECT_EQ(Bytes(f.begin() + 3 * i, f.begin() + 3 * i + 3),
                  (Bytes{track, static_cast<std::uint8_t>(first + i),
                         static_cast<std::uint8_t>(c.dd ? 0x80 : 0x00)}));
      }
      EXPECT_EQ(f[3 * nsec], 0xFF);
      EXPECT_EQ(Bytes(f.begin() + 0x2200, f.end()), data);
    } else {
      ASSERT_EQ(f.size(), 16u + (track * 2 + 1) * 0x1900u);
      EXPECT_EQ(f[1], track + 1);
      const std::uint8_t* t = f.data() + 16 + track * 2 * 0x1900;
      int step = c.dd ? 1 : 2;
      for (int i = 0; i < nsec; i++) {
        int e = t[2 * i] | (t[2 * i + 1] << 8);
        EXPECT_EQ((e & 0x8000) != 0, c.dd);
        int off = e & 0x3FFF;
        Bytes id;
        if (c.dd) id = {0xA1, 0xA1, 0xA1};
        for (int k = 0; k < 7; k++) id.push_back(t[off + k * step]);
        EXPECT_EQ(id[c.dd ? 6 : 3], first + i);
        EXPECT_EQ(crc16(id.data(), id.size()), 0);
        int m = off + 7 * step + (c.dd ? 22 + 12 + 3 : 11 + 6) * step;
        ASSERT_EQ(t[m], 0xFB) << "data mark where the format put it";
        Bytes field;
        if (c.dd) field = {0xA1, 0xA1, 0xA1};
        for (int k = 0; k < 259; k++) field.push_back(t[m + k * step]);
        EXPECT_EQ(Bytes(field.end() - 258, field.end() - 2),
                  Bytes(data.begin() + i * 256, data.begin() + (i + 1) * 256));
        EXPECT_EQ(crc16(field.data(), field.size()), 0);
      }
    }
  }
}

// Starts a write command on one drive, writes `split` bytes, selects the
// drive in sel1, stops at PAUSE until the test sets GO, and writes the
// rest for as long as the controller asks. Ends at DONE with the last
// status at 5F10h.
const char* switch_program = R"(
sel0    equ 5F00h   ; select value the command starts on
sel1    equ 5F01h   ; select value written after `split` bytes
cmd     equ 5F02h   ; the write command
sec     equ 5F03h   ; sector register
split   equ 5F04h   ; bytes written before the switch (word)
go      equ 5F06h   ; nonzero: go on past PAUSE
stat    equ 5F10h
buf     equ 6000h   ; the bytes to write

        org 5000h
        jp main
done:   jr done
pause:  ld a,(go)
        or a
        jr z,pause
        ret

main:   di
        xor a
        out (0E4h),a        ; no floppy NMIs: this program polls
        ld a,(sel0)
        out (0F4h),a
        ld a,(sec)
        out (0F2h),a
        ld a,(cmd)
        out (0F0h),a
        ld hl,buf
        ld de,(split)
first:  in a,(0F0h)
        bit 1,a
        jr nz,put1
        bit 0,a
        jr nz,first
        jr fin
put1:   ld a,(hl)
        out (0F3h),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,first
        ld a,(sel1)
        out (0F4h),a
        call pause
rest:   in a,(0F0h)
        bit 1,a
        jr nz,put2
        bit 0,a
        jr nz,rest
        jr fin
put2:   ld a,(hl)
        out (0F3h),a
        inc hl
        jr rest
fin:    in a,(0F0h)
        ld (stat),a
        jp done
)";

constexpr int kPause = 0x5005;

// What a track formatted by track_layout(false, 0, 0..9) leaves in a JV3
// or DMK file: ten ids of track 0, sectors 0-9, 256 bytes of E5 each.
void expect_formatted(const Bytes& f, bool dmk) {
  if (!dmk) {
    ASSERT_EQ(f.size(), 0x2200u + 10 * 256);
    for (int i = 0; i < 10; i++) {
      EXPECT_EQ(Bytes(f.begin() + 3 * i, f.begin() + 3 * i + 3),
                (Bytes{0, static_cast<std::uint8_t>(i), 0x00}))
          << "id " << i;
    }
    EXPECT_EQ(f[30], 0xFF) << "no further id";
    EXPECT_EQ(Bytes(f.begin() + 0x2200, f.end()), Bytes(10 * 256, 0xE5));
    return;
  }
  ASSERT_GE(f.size(), 16u + 0x1900);
  EXPECT_EQ(f[1], 1) << "one track";
  const std::uint8_t* t = f.data() + 16;
  int n = 0;
  for (; n < 64 && (t[2 * n] | t[2 * n + 1]); n++) {
    int off = (t[2 * n] | (t[2 * n + 1] << 8)) & 0x3FFF;
    Bytes id;
    for (int k = 0; k < 7; k++) id.push_back(t[off + 2 * k]);
    EXPECT_EQ(id[3], n) << "sector number";
    EXPECT_EQ(crc16(id.data(), id.size()), 0) << "id " << n;
  }
  EXPECT_EQ(n, 10);
}

// The guest writes on drive 0 and, in mid-transfer, selects drive 1 (write
// protected) or the user write-protects drive 0. The bytes keep going to
// the drive the command started on, and none reaches a protected image.
TEST_F(Z80Disk, WritesStayWithTheirDriveAndNeverReachAProtectedImage) {
  Bytes prog = assemble(switch_program);
  ASSERT_GT(prog.size(), 60u);
  enum Kind { JV1, JV3, DMK };
  struct Case {
    const char* name;
    Kind kind;
    bool track;   // Write Track (else Write Sector 1 of track 0)
    bool toggle;  // the user protects drive 0 (else the guest selects drive 1)
  };
  const Case cases[] = {
      {"JV1 sector, guest selects protected drive", JV1, false, false},
      {"JV3 sector, guest selects protected drive", JV3, false, false},
      {"DMK sector, guest selects protected drive", DMK, false, false},
      {"JV3 track, guest selects protected drive", JV3, true, false},
      {"DMK track, guest selects protected drive", DMK, true, false},
      {"JV1 sector, user protects the drive", JV1, false, true},
      {"JV3 sector, user protects the drive", JV3, false, true},
      {"DMK sector, user protects the drive", DMK, false, true},
      {"JV3 track, user protects the drive", JV3, true, true},
      {"DMK track, user protects the drive", DMK, true, true},
  };
  const std::vector<Sec> secs = uniform(2, 1, 10, 1, false);
  const DmkGeom geom{2, 1, 0x1980, false};
  auto image = [&](Kind k, bool protect) {
    return k == JV1   ? make_jv1(2)
           : k == JV3 ? make_jv3(secs, protect ? 0x00 : 0xFF)
                      : make_dmk(geom, secs, protect ? 0xFF : 0x00);
  };
  const Sec target{0, 0, 1, 1, false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p0 = path("drive0.img"), p1 = path("drive1.img");
    std::remove(p0.c_str());  // new files, with new permissions
    std::remove(p1.c_str());
    Bytes before0;
    if (c.track) {
      ASSERT_EQ(c.kind == DMK ? trs_create_blank_dmk(p0.c_str(), 2, 2, 0, 0)
                              : trs_create_blank_jv3(p0.c_str()),
                0);
      before0 = read_file(p0);
    } else {
      before0 = image(c.kind, false);
      write_file(p0, before0);
    }
    const Bytes before1 = image(c.kind, true);
    write_file(p1, before1);
    chmod(p1.c_str(), 0444);  // a JV1 image is protected by its host file only
    trs_disk_insert(0, p0.c_str());
    trs_disk_insert(1, p1.c_str());
    ASSERT_EQ(trs_disk_getwriteprotect(0), 0);
    ASSERT_EQ(trs_disk_getwriteprotect(1), 1);
    power_on(4);

    Bytes data;
    int split;
    if (c.track) {
      data = track_layout(false, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
      split = 1000;  // inside the third sector's data
    } else {
      for (int i = 0; i < 256; i++) data.push_back(static_cast<std::uint8_t>(0xC3 ^ (i * 5)));
      split = 100;
    }
    pelion_support::load_guest(0x5000, prog);
    pelion_support::load_guest(0x6000, data);
    mem_write(0x5F00, 0x01);
    mem_write(0x5F01, c.toggle ? 0x01 : 0x02);
    mem_write(0x5F02, c.track ? 0xF4 : 0xA0);
    mem_write(0x5F03, target.sector);
    mem_write(0x5F04, split & 0xFF);
    mem_write(0x5F05, split >> 8);
    mem_write(0x5F06, c.toggle ? 0 : 1);
    z80_state.pc.word = 0x5000;
    int guard = 30000000;
    while (z80_state.pc.word != 0x5003 && guard-- > 0) {
      z80_run(0);
      if (c.toggle && z80_state.pc.word == kPause && mem_read(0x5F06) == 0) {
        trs_write_protect(TRS_WP_FLOPPY, 0);
        ASSERT_EQ(trs_disk_getwriteprotect(0), 1);
        mem_write(0x5F06, 1);
      }
    }
    ASSERT_EQ(z80_state.pc.word, 0x5003) << "the program did not finish";
    int st = mem_read(0x5F10);
    for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);

    EXPECT_EQ(read_file(p1), before1) << "the protected drive is untouched";
    Bytes after0 = read_file(p0);
    if (!c.toggle) {
      EXPECT_EQ(st & 0x7C, 0) << "status " << st;
      if (c.track) {
        expect_formatted(after0, c.kind == DMK);
        continue;
      }
    } else {
      EXPECT_EQ(st & 0x40, 0x40) << "the guest sees the protection: status " << st;
    }
    // Write Sector: the sector holds the guest's bytes (all of them, or
    // those written before the drive was protected); nothing else changed.
    // Write Track cut short by protection: a JV3 image keeps the three
    // sectors and the fourth ID formatted before, a DMK image (which stores
    // the track at its end) nothing.
    Bytes want = before0;
    if (c.track && c.kind == JV3) {
      for (int i = 0; i < 4; i++) {
        want[3 * i] = 0;
        want[3 * i + 1] = static_cast<std::uint8_t>(i);
        want[3 * i + 2] = 0x00;
      }
      want.insert(want.end(), 3 * 256, 0xE5);
    }
    int written = c.toggle ? split : 256;
    if (c.toggle) {
      if (c.kind == JV3) want[0x21FF] = 0x00;  // the toggle sets the image's own flag
      if (c.kind == DMK) want[0] = 0xFF;
    }
    if (!c.track) {
      if (c.kind == DMK) {
        int step = 1;
        long off = dmk_data_offset(geom, secs, target, &step);
        for (int i = 0; i < written; i++) {
          for (int r = 0; r < step; r++) want[off + i * step + r] = data[i];
        }
        if (!c.toggle) {
          Bytes field = {0xFB};
          field.insert(field.end(), data.begin(), data.end());
          std::uint16_t crc = crc16(field.data(), field.size());
          for (int r = 0; r < step; r++) {
            want[off + 256 * step + r] = static_cast<std::uint8_t>(crc >> 8);
            want[off + 257 * step + r] = static_cast<std::uint8_t>(crc);
          }
        }
      } else {
        long off = c.kind == JV1 ? 256L * target.sector : jv3_data_offset(secs, target.sector);
        std::copy(data.begin(), data.begin() + written, want.begin() + off);
      }
    }
    EXPECT_EQ(after0, want);
  }
}

}  // namespace
