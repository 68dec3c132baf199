/*
 * Builds floppy images in memory and drives the emulated disk controller through its register
 * functions. A list of Sec entries describes a disk; the JV3 and DMK builders fill its sectors
 * from sector_data(), so a test can compute the bytes it expects to read back. The offset helpers
 * follow the same layouts, to let tests find or damage a sector in the file. Since no processor
 * runs, time moves only when advance(), run_events() or read_transfer() sets the clock and
 * delivers the pending event.
 */
#include "storage/disk_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/trs_interrupt.h"
#include "storage/trs_disk.h"
#include "support/support.h"
#include "trs.h"

namespace disk_test {

// Shifts out the top bit first. Passing an earlier result as crc continues it over more bytes;
// three A1 bytes from the preset give 0xCDB4.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n, std::uint16_t crc) {
  for (std::size_t i = 0; i < n; i++) {
    crc ^= static_cast<std::uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; b++) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

Bytes sector_data(const Sec& s) {
  Bytes d(static_cast<std::size_t>(128 << s.size_code));
  for (std::size_t i = 0; i < d.size(); i++) {
    // Track 1, side 0, sector 2 starts with 31 + 26 + 1 = 58, then 65. Density and address mark
    // play no part, and the pattern repeats after 256 bytes.
    d[i] = static_cast<std::uint8_t>(i * 7 + s.track * 31 + s.sector * 13 + s.side * 101 + 1);
  }
  return d;
}

Bytes jv1_sector(int track, int sector) {
  return sector_data(Sec{track, 0, sector, 1, false});
}

// There is no header: sector s of track t starts at (t * 10 + s) * 256.
Bytes make_jv1(int tracks) {
  Bytes out;
  for (int t = 0; t < tracks; t++) {
    for (int s = 0; s < 10; s++) {
      Bytes d = jv1_sector(t, s);
      out.insert(out.end(), d.begin(), d.end());
    }
  }
  return out;
}

// The same address mark has different codes in the two densities, and marks without a code give 0.
// The size bits are size_code ^ 1, so 256 bytes is 0 and 128 bytes is 1. A double-density 256-byte
// sector on side 1 with mark FB gives 0x90.
std::uint8_t jv3_flags(const Sec& s) {
  int dam = 0;
  if (s.dd) {
    dam = s.dam == 0xF8 ? 0x20 : 0;
  } else {
    dam = s.dam == 0xFA ? 0x20 : s.dam == 0xF9 ? 0x40 : s.dam == 0xF8 ? 0x60 : 0;
  }
  return static_cast<std::uint8_t>((s.dd ? 0x80 : 0) | dam | (s.side ? 0x10 : 0) |
                                   (s.size_code ^ 1));
}

namespace {
void append_block(Bytes& out, const std::vector<Sec>& secs, std::size_t first, std::size_t n,
                  std::uint8_t wp) {
  // 2901 ids of 3 bytes fill 0x21FF bytes, and the write-protect byte is the last of the 0x2200.
  // So n may be at most 2901; unused ids stay FF.
  Bytes hdr(0x2200, 0xFF);
  for (std::size_t i = 0; i < n; i++) {
    const Sec& s = secs[first + i];
    hdr[3 * i] = static_cast<std::uint8_t>(s.track);
    hdr[3 * i + 1] = static_cast<std::uint8_t>(s.sector);
    hdr[3 * i + 2] = jv3_flags(s);
  }
  hdr[0x21FF] = wp;
  out.insert(out.end(), hdr.begin(), hdr.end());
  for (std::size_t i = 0; i < n; i++) {
    Bytes d = sector_data(secs[first + i]);
    out.insert(out.end(), d.begin(), d.end());
  }
}
}  // namespace

Bytes make_jv3(const std::vector<Sec>& secs, std::uint8_t wp) {
  Bytes out;
  std::size_t n1 = std::min<std::size_t>(secs.size(), 2901);
  append_block(out, secs, 0, n1, wp);
  // wp goes into the first block only; the second gets FF.
  if (secs.size() > 2901) append_block(out, secs, 2901, secs.size() - 2901, 0xFF);
  return out;
}

long jv3_data_offset(const std::vector<Sec>& secs, std::size_t i) {
  long off = 0x2200;
  for (std::size_t k = 0; k < i; k++) {
    if (k == 2901) off += 0x2200;
    off += 128L << secs[k].size_code;
  }
  // The loop adds the second header only once it passes id 2901, so that id itself needs it added
  // here. With 256-byte sectors its data starts at 0x2200 + 2901 * 256 + 0x2200 = 760064.
  if (i >= 2901) off += (i == 2901 ? 0x2200 : 0);
  return off;
}

namespace {
struct DmkBuilt {
  Bytes bytes;
  std::vector<long> data_offsets;  // per sector in secs order
};

// Sectors are laid down in the order of secs, which therefore sets their physical order on the
// track. Those outside the geometry are skipped and keep offset -1.
DmkBuilt build_dmk(const DmkGeom& g, const std::vector<Sec>& secs, std::uint8_t wp) {
  DmkBuilt r;
  r.data_offsets.assign(secs.size(), -1);
  Bytes& out = r.bytes;
  out.assign(16, 0);
  out[0] = wp;
  out[1] = static_cast<std::uint8_t>(g.tracks);
  out[2] = static_cast<std::uint8_t>(g.tracklen);
  out[3] = static_cast<std::uint8_t>(g.tracklen >> 8);
  out[4] = static_cast<std::uint8_t>((g.sides == 1 ? 0x10 : 0) | (g.sden ? 0x40 : 0));
  for (int t = 0; t < g.tracks; t++) {
    for (int sd = 0; sd < g.sides; sd++) {
      Bytes trk(static_cast<std::size_t>(g.tracklen), 0x4E);
      // The first 0x80 bytes of a track hold the table of two-byte id pointers, so track data
      // starts after them.
      std::fill(trk.begin(), trk.begin() + 0x80, 0);
      std::size_t pos = 0x80;
      int nidam = 0;
      long base = static_cast<long>(out.size());
      auto put = [&](std::uint8_t b, int step) {
        for (int i = 0; i < step; i++) {
          // pos keeps counting past the end without writing, so the check after the loop can
          // report a track that is too long.
          if (pos < trk.size()) trk[pos] = b;
          pos++;
        }
      };
      for (int i = 0; i < 32; i++) put(0x4E, 1);
      for (std::size_t k = 0; k < secs.size(); k++) {
        const Sec& s = secs[k];
        if (s.track != t || s.side != sd) continue;
        // Single-density bytes are written twice unless the image is flagged to store them once.
        int step = (!s.dd && !g.sden) ? 2 : 1;
        std::uint8_t gap = s.dd ? 0x4E : 0xFF;
        for (int i = 0; i < (s.dd ? 12 : 6); i++) put(0, step);
        Bytes id;
        if (s.dd) id = {0xA1, 0xA1, 0xA1};
        std::size_t idam = pos + (s.dd ? 3 : 0);
        id.insert(id.end(),
                  {0xFE, static_cast<std::uint8_t>(s.track), static_cast<std::uint8_t>(s.side),
                   static_cast<std::uint8_t>(s.sector), static_cast<std::uint8_t>(s.size_code)});
        // In double density the CRC covers the three A1 bytes too. Doubled bytes count once, as
        // doubling happens in put().
        std::uint16_t c = crc16(id.data(), id.size());
        id.push_back(static_cast<std::uint8_t>(c >> 8));
        id.push_back(static_cast<std::uint8_t>(c));
        for (std::uint8_t b : id) put(b, s.dd ? 1 : step);
        // The pointer is the offset of the FE byte from the start of the track, table included,
        // with bit 15 set for double density. A first double-density sector has it at 128 + 32 +
        // 12 + 3 = 175, so the entry is 0x80AF, stored as AF 80.
        int entry = static_cast<int>(idam) | (s.dd ? 0x8000 : 0);
        trk[2 * nidam] = static_cast<std::uint8_t>(entry);
        trk[2 * nidam + 1] = static_cast<std::uint8_t>(entry >> 8);
        nidam++;
        for (int i = 0; i < (s.dd ? 22 : 11); i++) put(gap, step);
        for (int i = 0; i < (s.dd ? 12 : 6); i++) put(0, step);
        Bytes field;
        if (s.dd) field = {0xA1, 0xA1, 0xA1};
        field.push_back(static_cast<std::uint8_t>(s.dam));
        Bytes d = sector_data(s);
        field.insert(field.end(), d.begin(), d.end());
        c = crc16(field.data(), field.size());
        field.push_back(static_cast<std::uint8_t>(c >> 8));
        field.push_back(static_cast<std::uint8_t>(c));
        std::size_t mark_at = pos + (s.dd ? 3 : 0);
        // The data starts one step after its mark. For that same sector on the first track this is
        // 16 + 219 + 1 = 236.
        r.data_offsets[k] = base + static_cast<long>(mark_at) + step;
        for (std::uint8_t b : field) put(b, step);
        for (int i = 0; i < (s.dd ? 24 : 12); i++) put(gap, step);
      }
      EXPECT_LE(pos, trk.size()) << "test image: track " << t << " does not fit";
      out.insert(out.end(), trk.begin(), trk.end());
    }
  }
  return r;
}
}  // namespace

Bytes make_dmk(const DmkGeom& g, const std::vector<Sec>& secs, std::uint8_t wp) {
  return build_dmk(g, secs, wp).bytes;
}

long dmk_data_offset(const DmkGeom& g, const std::vector<Sec>& secs, const Sec& which, int* step) {
  DmkBuilt b = build_dmk(g, secs, 0);
  for (std::size_t k = 0; k < secs.size(); k++) {
    const Sec& s = secs[k];
    // Density is not compared, so the first entry with these ids wins. When none matches, *step is
    // left untouched.
    if (s.track == which.track && s.side == which.side && s.sector == which.sector) {
      if (step) *step = (!s.dd && !g.sden) ? 2 : 1;
      return b.data_offsets[k];
    }
  }
  return -1;
}

std::vector<Sec> uniform(int tracks, int sides, int nsec, int size_code, bool dd, int first) {
  std::vector<Sec> v;
  for (int t = 0; t < tracks; t++) {
    for (int sd = 0; sd < sides; sd++) {
      for (int s = 0; s < nsec; s++) v.push_back(Sec{t, sd, first + s, size_code, dd});
    }
  }
  return v;
}

void advance(std::uint64_t n) {
  std::uint64_t target = z80_state.t_count + n;
  // An event due exactly at the target stays pending. From 100 with n = 50, an event at 120 runs
  // with the clock at 121; if it schedules another for 150, that one waits and the clock ends at
  // 150.
  while (z80_state.sched != 0 && z80_state.sched < target) {
    if (z80_state.t_count <= z80_state.sched) z80_state.t_count = z80_state.sched + 1;
    trs_do_event();
  }
  if (z80_state.t_count < target) z80_state.t_count = target;
}

void run_events(int limit) {
  while (limit-- > 0 && trs_event_scheduled() != nullptr) {
    if (z80_state.t_count <= z80_state.sched) z80_state.t_count = z80_state.sched + 1;
    trs_do_event();
  }
}

ChildResult run_child(const std::function<int()>& fn, unsigned seconds) {
  ChildResult r{false, -1, ""};
  int fds[2];
  if (pipe(fds) != 0) return r;
  // Output still buffered here would otherwise be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    alarm(seconds);
    int code = fn();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the test program, hence
    // the flush by hand before it.
    _exit(code);
  }
  // While the parent holds the write end, read() would never see the end of the pipe. Reading
  // before waitpid also keeps a child with much output from blocking on a full pipe.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.exited = true;
    r.code = WEXITSTATUS(status);
  }
  return r;
}

void Disk::SetUp() {
  char tmpl[] = "/tmp/pelion_disk_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  trs_model = 3;
  eg3200 = genie3s = 0;
  speedup = 0;
  z80_state.clockMHz = 2.0f;
  z80_state.t_count = 10000000;
  trs_cancel_event();
  nmi_latch = 0;
  nmi_mask = 0x20;
  interrupt_latch = 0;
  interrupt_mask = 0;
  for (int d = 0; d < NDRIVES; d++) {
    trs_disk_remove(d);
    trs_disk_setsize(d, 5);
  }
  trs_disk_doubler = 3;
  trs_disk_truedam = 0;
  trs_disk_debug_flags = 0;
  trs_disk_init(1);
}

void Disk::TearDown() {
  for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
  trs_cancel_event();
  trs_model = 1;
  speedup = 1;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Disk::mount(int d, const std::string& name, const Bytes& bytes) {
  std::string p = path(name);
  write_file(p, bytes);
  trs_disk_insert(d, p.c_str());
  trs_disk_init(1);
  return p;
}

void Disk::select(int value) {
  trs_disk_select_write(value);
}

// Runs no event and leaves the clock alone; whatever the command schedules is delivered by a later
// read_transfer(), run_events() or advance().
void Disk::command(int cmd) {
  trs_disk_command_write(cmd);
}

int Disk::status() {
  return trs_disk_status_read();
}

// Looks at the latch directly instead of reading the status register: bit 6 of interrupt_latch on
// a Model I, bit 7 of nmi_latch otherwise.
bool Disk::intrq() const {
  return trs_model == 1 ? (interrupt_latch & 0x40) != 0 : (nmi_latch & 0x80) != 0;
}

Bytes Disk::read_transfer(int max) {
  Bytes out;
  for (int guard = 0; guard < 100000; guard++) {
    int s = trs_disk_status_read();
    if (s & 0x02) {
      out.push_back(static_cast<std::uint8_t>(trs_disk_data_read()));
      if (static_cast<int>(out.size()) >= max) break;
      continue;
    }
    // Without a data request, the transfer is over when busy drops or no event could raise
    // another. Otherwise the clock jumps to the next event; guard bounds the loop.
    if (!(s & 0x01) || trs_event_scheduled() == nullptr) break;
    if (z80_state.t_count <= z80_state.sched) z80_state.t_count = z80_state.sched + 1;
    trs_do_event();
  }
  return out;
}

int Disk::write_transfer(const Bytes& bytes) {
  int n = 0;
  for (std::uint8_t b : bytes) {
    // No event runs between bytes, so this stops at the first byte for which the request is not
    // already up.
    if (!(trs_disk_status_read() & 0x02)) break;
    trs_disk_data_write(b);
    n++;
  }
  return n;
}

void Disk::seek(int track) {
  // The seek command takes its target from the data register, so that is written first.
  trs_disk_data_write(track);
  trs_disk_command_write(0x10);
  run_events();
}

int Disk::read_sector(int sector, Bytes* out, int cmd) {
  trs_disk_sector_write(sector);
  trs_disk_command_write(cmd);
  Bytes got = read_transfer();
  // Lets events left after the last byte finish, so the status returned is the final one.
  run_events();
  if (out) *out = got;
  return trs_disk_status_read();
}

int Disk::write_sector(int sector, const Bytes& data, int cmd) {
  trs_disk_sector_write(sector);
  trs_disk_command_write(cmd);
  write_transfer(data);
  run_events();
  return trs_disk_status_read();
}

}  // namespace disk_test
