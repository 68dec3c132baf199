#include "storage/trs_disk_dmk.h"

#include <algorithm>
#include <cstring>

#include "storage/trs_disk_format.h"

namespace {

constexpr int DMK_HEADER = 16;
constexpr int DMK_TKHDR = 0x80;  // IDAM table size
constexpr int DMK_IDAMS = 64;
constexpr int TRACKS = 255;  // the header counts them in a byte

// Bytes of the track record per byte on the disk: single-density bytes are
// stored twice unless the image holds them once.
int dmk_step(const FDCState& f, const DMKState& k) {
  return (!f.density && !k.sden && !k.ignden) ? 2 : 1;
}

long dmk_track_offset(const DMKState& k, int track, int side) {
  return DMK_HEADER + (static_cast<long>(track) * k.nsides + side) * k.tracklen;
}

int dmk_idam(const DMKState& k, int i) {
  return k.buf[2 * i] | (k.buf[2 * i + 1] << 8);
}

void dmk_set_idam(DMKState& k, int i, int v) {
  k.buf[2 * i] = static_cast<std::uint8_t>(v);
  k.buf[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Brings the track under the head into the buffer.
void dmk_get_track(const FDCState& f, DiskState& d) {
  DMKState& k = d.u.dmk;
  if (k.curtrack == d.phytrack && k.curside == f.curside) return;
  k.curtrack = d.phytrack;
  k.curside = f.curside;
  std::memset(k.buf, 0, sizeof k.buf);
  if (d.phytrack < k.ntracks && (f.curside == 0 || k.nsides == 2)) {
    std::size_t got = trs_disk_read_at(d, dmk_track_offset(k, d.phytrack, f.curside), k.buf,
                                       static_cast<std::size_t>(k.tracklen));
    if (got == 0) std::memset(k.buf, 0, sizeof k.buf);
  }
}

// Byte of the buffered track, 0 outside it.
std::uint8_t dmk_byte(const DMKState& k, int pos) {
  return pos >= 0 && pos < k.tracklen ? k.buf[pos] : 0;
}

// The byte at curbyte, which moves on to the next.
std::uint8_t dmk_next_byte(const FDCState& f, DMKState& k) {
  std::uint8_t c = dmk_byte(k, k.curbyte);
  k.curbyte += dmk_step(f, k);
  return c;
}

// Store into the buffer and the file at the same track position.
void dmk_store(DiskState& d, int pos, std::uint8_t b) {
  DMKState& k = d.u.dmk;
  if (pos < 0 || pos >= k.tracklen) return;
  k.buf[pos] = b;
  if (k.curside >= k.nsides || k.curtrack < 0) return;
  trs_disk_write_byte_at(d, dmk_track_offset(k, k.curtrack, k.curside) + pos, b);
}

bool dmk_writable_track(const DiskState& d) {
  const DMKState& k = d.u.dmk;
  return k.curside >= 0 && k.curside < k.nsides && k.curtrack >= 0 && k.curtrack < TRACKS;
}

// A track written beyond the last one grows the image.
void dmk_grow(DiskState& d) {
  DMKState& k = d.u.dmk;
  if (k.ntracks < k.curtrack + 1) {
    k.ntracks = k.curtrack + 1;
    trs_disk_write_byte_at(d, 1, static_cast<std::uint8_t>(k.ntracks));
  }
}

void dmk_drop_track(DMKState& k) {
  k.curtrack = k.curside = -1;
}

// A DMK header: write protect 00 or FF, four zero bytes at 12, a track
// length that fits.
bool dmk_mount(DiskState& d, int drive, const std::uint8_t* hdr, std::size_t n) {
  if (n < 16 || (hdr[0] != 0x00 && hdr[0] != 0xFF)) return false;
  const int len = hdr[2] | (hdr[3] << 8);
  if (hdr[12] != 0 || hdr[13] != 0 || hdr[14] != 0 || hdr[15] != 0 || len < 16 ||
      len > DMK_TRACKLEN_MAX) {
    return false;
  }
  if (hdr[0] == 0xFF) d.writeprot = 1;
  DMKState& k = d.u.dmk;
  k.ntracks = hdr[1];
  k.tracklen = len;
  k.nsides = (hdr[4] & 0x10) ? 1 : 2;
  k.sden = (hdr[4] & 0x40) ? 1 : 0;
  k.ignden = (hdr[4] & 0x80) ? 1 : 0;
  dmk_drop_track(k);
  k.curbyte = 0;
  k.nextidam = 0;
  if (trs_disk_debug_flags & DISKDEBUG_DMK) {
    debug("DMK drv=%d wp=%d #tk=%d tklen=0x%x nsides=%d sden=%d ignden=%d\n", drive, d.writeprot,
          k.ntracks, k.tracklen, k.nsides, k.sden, k.ignden);
  }
  return true;
}

// An ID is found through the IDAM table; one whose CRC fails is passed
// over, leaving the CRC error bit and its size code should no good one
// follow. Returns the track position after the ID's CRC.
int dmk_find(FDCState& f, DiskState& d, int sector, int side) {
  dmk_get_track(f, d);
  DMKState& k = d.u.dmk;
  const int st = dmk_step(f, k);
  bool crcerr = false;
  int errsize = 0;
  for (int i = 0; i < DMK_IDAMS; i++) {
    int e = dmk_idam(k, i);
    if (e == 0) break;
    int dd = (e & 0x8000) ? 1 : 0;
    if (dd != f.density && !k.ignden) continue;
    int off = e & 0x3FFF;
    if (off + 6 * st >= k.tracklen || k.buf[off] != 0xFE) continue;
    std::uint16_t crc = trs_disk_crc(dd ? CRC_A1A1A1 : 0xFFFF, 0xFE);
    std::uint8_t b[6];
    for (int n = 0; n < 6; n++) {
      b[n] = k.buf[off + (n + 1) * st];
      crc = trs_disk_crc(crc, b[n]);
    }
    f.crc = crc;
    if (b[0] != f.track || (side >= 0 && (b[1] & 1) != side) || (sector >= 0 && b[2] != sector)) {
      continue;
    }
    if (crc == 0) {
      f.status &= static_cast<std::uint8_t>(~ST_CRCERR);
      f.bytecount = b[3];
      k.nextidam = 2 * (i + 1);
      return off + 7 * st;
    }
    crcerr = true;
    errsize = b[3];
  }
  if (crcerr) {
    f.bytecount = errsize;
    f.status |= ST_CRCERR;
  }
  return -1;
}

// The data length from the ID's size code (in bytecount after the search).
void dmk_sector_length(FDCState& f, bool non_ibm) {
  const int size = f.bytecount;
  f.bytecount = non_ibm ? (((size - 1) & 0xFF) + 1) * 16 : 128 << (size & 3);
}

// The data mark must follow the ID within the gap a WD179x waits through.
int dmk_read_sector(FDCState& f, DiskState& d, int id, bool non_ibm) {
  DMKState& k = d.u.dmk;
  dmk_sector_length(f, non_ibm);
  const int st = dmk_step(f, k);
  const int limit = f.density ? 43 : 30;
  int p = id;
  int mark = -1;
  for (int n = 0; n < limit && p < k.tracklen; n++, p += st) {
    if (k.buf[p] >= 0xF8 && k.buf[p] <= 0xFB) {
      mark = k.buf[p];
      break;
    }
  }
  if (mark < 0) return -1;
  int bits = 0;
  if (f.controller == DISK_WD1771) {
    bits = mark == 0xFB ? 0 : mark == 0xFA ? 0x20 : mark == 0xF9 ? 0x40 : 0x60;
  } else if (mark == 0xFA) {
    bits = trs_disk_truedam ? 0 : 0x20;
  } else if (mark != 0xFB) {
    bits = 0x20;
  }
  f.crc = trs_disk_crc(f.density ? CRC_A1A1A1 : 0xFFFF, static_cast<std::uint8_t>(mark));
  k.curbyte = p + st;
  return bits;
}

// The data field is written anew in place: gap, sync and data mark.
bool dmk_write_sector(FDCState& f, DiskState& d, int id, std::uint8_t dam, bool non_ibm) {
  DMKState& k = d.u.dmk;
  dmk_sector_length(f, non_ibm);
  const int st = dmk_step(f, k);
  int p = id + (f.density ? 22 : 11) * st;
  for (int n = 0; n < (f.density ? 12 : 6); n++) {
    for (int r = 0; r < st; r++) dmk_store(d, p++, 0);
  }
  if (f.density) {
    for (int n = 0; n < 3; n++) dmk_store(d, p++, 0xA1);
  }
  for (int r = 0; r < st; r++) dmk_store(d, p++, dam);
  f.crc = trs_disk_crc(f.density ? CRC_A1A1A1 : 0xFFFF, dam);
  k.curbyte = p;
  return true;
}

std::uint8_t dmk_read_byte(FDCState& f, DiskState& d, bool last) {
  DMKState& k = d.u.dmk;
  const std::uint8_t c = dmk_next_byte(f, k);
  f.crc = trs_disk_crc(f.crc, c);
  if (last) {
    const int st = dmk_step(f, k);
    f.crc = trs_disk_crc(f.crc, dmk_byte(k, k.curbyte));
    f.crc = trs_disk_crc(f.crc, dmk_byte(k, k.curbyte + st));
    if (f.crc != 0) f.status |= ST_CRCERR;
  }
  return c;
}

void dmk_write_byte(FDCState& f, DiskState& d, std::uint8_t v, bool last) {
  DMKState& k = d.u.dmk;
  const int st = dmk_step(f, k);
  for (int r = 0; r < st; r++) dmk_store(d, k.curbyte++, v);
  f.crc = trs_disk_crc(f.crc, v);
  if (!last) return;
  const std::uint16_t crc = f.crc;
  for (int r = 0; r < st; r++) dmk_store(d, k.curbyte++, static_cast<std::uint8_t>(crc >> 8));
  for (int r = 0; r < st; r++) dmk_store(d, k.curbyte++, static_cast<std::uint8_t>(crc));
  // IDs the new data field ran over are gone.
  bool dropped = false;
  int i = k.nextidam / 2;
  while (i < DMK_IDAMS) {
    int e = dmk_idam(k, i);
    if (e == 0 || (e & 0x3FFF) == 0x3FFF || (e & 0x3FFF) >= k.curbyte) break;
    for (int n = i; n < DMK_IDAMS - 1; n++) dmk_set_idam(k, n, dmk_idam(k, n + 1));
    dmk_set_idam(k, DMK_IDAMS - 1, 0);
    dropped = true;
  }
  if (dropped && dmk_writable_track(d)) {
    trs_disk_write_at(d, dmk_track_offset(k, k.curtrack, k.curside), k.buf, DMK_TKHDR);
  }
}

// The IDs pass the head where the IDAM table puts them on the track (a
// single-density byte of an image that stores them once takes two
// byte-times).
double dmk_read_address(FDCState& f, DiskState& d, double angle) {
  dmk_get_track(f, d);
  DMKState& k = d.u.dmk;
  const int rev = trs_disk_track_bytes(d);
  const int head = static_cast<int>(angle * rev);
  const int st = dmk_step(f, k);
  for (int round = 0; round < 2; round++) {
    int time = 0;
    int prevoff = DMK_TKHDR;
    int prevsd = -1;
    for (int i = 0; i < DMK_IDAMS; i++) {
      int e = dmk_idam(k, i);
      if (e == 0) break;
      int off = e & 0x3FFF;
      int sd = (e & 0x8000) ? 0 : 1;
      if (prevsd < 0) prevsd = sd;
      int dist = off - prevoff;
      time += (prevsd && (k.sden || k.ignden)) ? 2 * dist : dist;
      prevoff = off;
      prevsd = sd;
      int t = time + round * rev;
      if (t > head && (sd ? 0 : 1) == f.density && dmk_byte(k, off) == 0xFE) {
        f.crc = sd ? CRC_FE : CRC_A1A1A1FE;
        k.curbyte = off + st;
        f.last_readadr = 2 * i;
        return (t - head) * (d.inches == 8 ? 16.0 : 32.0);
      }
    }
  }
  return -1;
}

std::uint8_t dmk_id_byte(FDCState& f, DiskState& d, int, std::uint8_t) {
  return dmk_next_byte(f, d.u.dmk);
}

void dmk_read_track(FDCState& f, DiskState& d) {
  dmk_get_track(f, d);
  d.u.dmk.curbyte = DMK_TKHDR;
}

// The track's bytes from its start, again and again.
std::uint8_t dmk_track_byte(FDCState& f, DiskState& d) {
  DMKState& k = d.u.dmk;
  if (k.curbyte >= k.tracklen) k.curbyte = DMK_TKHDR;
  return dmk_next_byte(f, k);
}

// Write Track: the track is built in the buffer, bound to the track and
// side, and written out at its end.
void dmk_format_start(FDCState& f, DiskState& d) {
  DMKState& k = d.u.dmk;
  if (f.density && k.sden) {
    error("DMK disk created as single density only");
    f.status |= ST_WRITEFLT;
  }
  if (f.curside == 1 && k.nsides == 1) {
    error("DMK disk created as single sided only");
    f.status |= ST_WRITEFLT;
  }
  std::memset(k.buf, 0, sizeof k.buf);
  k.curtrack = d.phytrack;
  k.curside = f.curside;
  k.curbyte = DMK_TKHDR;
  k.nextidam = 0;
}

void dmk_put_fmt(DMKState& k, std::uint8_t b, bool twice) {
  for (int n = twice ? 2 : 1; n > 0; n--) {
    if (k.curbyte >= DMK_TRACKLEN_MAX) return;
    if (k.curbyte < k.tracklen) k.buf[k.curbyte] = b;
    k.curbyte++;
  }
}

// The controller's tokens become the bytes a WD179x writes: F5 and F6 the
// double-density syncs A1 and C2, F7 the two CRC bytes; each ID mark gets
// its IDAM entry.
void dmk_format_byte(FDCState& f, DiskState& d, std::uint8_t c) {
  DMKState& k = d.u.dmk;
  const bool twice = dmk_step(f, k) == 2;
  const bool dd = f.density != 0;
  const int prev = f.format;
  f.format = FORMAT_DATA;
  switch (c) {
    case 0xF5:
      if (dd) {
        dmk_put_fmt(k, 0xA1, false);
        f.crc = CRC_A1A1A1;
        f.format = FORMAT_DMK_SYNC;
      } else {
        dmk_put_fmt(k, 0xF5, twice);
        f.crc = trs_disk_crc(f.crc, c);
      }
      break;
    case 0xF6:
      dmk_put_fmt(k, dd ? 0xC2 : 0xF6, twice);
      f.crc = trs_disk_crc(f.crc, dd ? 0xC2 : 0xF6);
      if (dd) f.format = FORMAT_DMK_SYNC_C2;
      break;
    case 0xF7: {
      const std::uint16_t crc = f.crc;
      dmk_put_fmt(k, static_cast<std::uint8_t>(crc >> 8), twice);
      dmk_put_fmt(k, static_cast<std::uint8_t>(crc), twice);
      f.crc = trs_disk_crc(trs_disk_crc(crc, static_cast<std::uint8_t>(crc >> 8)),
                           static_cast<std::uint8_t>(crc));
      f.bytecount--;  // the second CRC byte takes one more byte-time
      break;
    }
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
      if (!dd) f.crc = 0xFFFF;
      f.crc = trs_disk_crc(f.crc, c);
      dmk_put_fmt(k, c, twice);
      break;
    case 0xFE:
      if (!dd || prev == FORMAT_DMK_SYNC) {
        int entry = dd ? (k.curbyte | 0x8000) : k.curbyte;
        if (k.curbyte >= k.tracklen) {
          error("DMK address mark past end of track");
        } else if (k.nextidam >= DMK_TKHDR) {
          error("DMK formatting too many address marks on track");
        } else {
          dmk_set_idam(k, k.nextidam / 2, entry);
          k.nextidam += 2;
        }
        f.crc = dd ? trs_disk_crc(f.crc, 0xFE) : CRC_FE;
      } else {
        f.crc = trs_disk_crc(f.crc, 0xFE);
      }
      dmk_put_fmt(k, 0xFE, twice);
      break;
    default:
      f.crc = trs_disk_crc(f.crc, c);
      dmk_put_fmt(k, c, twice);
      break;
  }
}

void dmk_format_end(FDCState& f, DiskState& d) {
  DMKState& k = d.u.dmk;
  if (dmk_writable_track(d)) {
    trs_disk_write_at(d, dmk_track_offset(k, k.curtrack, k.curside), k.buf,
                      static_cast<std::size_t>(k.tracklen));
    dmk_grow(d);
  } else {
    f.status |= ST_WRITEFLT;
  }
  trs_disk_flush(d);
  f.format = FORMAT_DONE;
  if (trs_disk_debug_flags & DISKDEBUG_DMK) {
    debug("complete track format dens %d tk %d side %d\n", f.density, k.curtrack, k.curside);
  }
}

// A track write cut short: the part the guest wrote replaces the start of
// the track, and the old IDs beyond it are kept.
void dmk_partial_format(FDCState& f, DiskState& d) {
  DMKState& k = d.u.dmk;
  if (trs_disk_debug_flags & DISKDEBUG_DMK) {
    debug("partial track format dens %d tk %d side %d\n", f.density, k.curtrack, k.curside);
  }
  const int written = std::min(k.curbyte, k.tracklen);
  if (dmk_writable_track(d)) {
    std::uint8_t old[DMK_TKHDR];
    const bool have =
        k.curtrack < k.ntracks && trs_disk_read_at(d, dmk_track_offset(k, k.curtrack, k.curside),
                                                   old, DMK_TKHDR) == DMK_TKHDR;
    if (!have) {
      if (trs_disk_debug_flags & DISKDEBUG_FDCREG) debug("  no existing sectors\n");
    } else {
      for (int i = 0; i < DMK_IDAMS; i++) {
        int e = old[2 * i] | (old[2 * i + 1] << 8);
        if (e == 0) break;
        if ((e & 0x3FFF) >= written) {
          if (k.nextidam >= DMK_TKHDR) {
            error("DMK reformatting adds too many sectors to track");
            break;
          }
          if (trs_disk_debug_flags & DISKDEBUG_DMK) {
            debug("  preserving physec %d as %d\n", i, k.nextidam / 2);
          }
          dmk_set_idam(k, k.nextidam / 2, e);
          k.nextidam += 2;
        } else if (trs_disk_debug_flags & DISKDEBUG_DMK) {
          debug("  discarding physec %d\n", i);
        }
      }
    }
    trs_disk_write_at(d, dmk_track_offset(k, k.curtrack, k.curside), k.buf,
                      static_cast<std::size_t>(written));
    dmk_grow(d);
    trs_disk_flush(d);
  }
  dmk_drop_track(k);
  f.format = FORMAT_DONE;
}

// Whatever was not written out of the buffer is dropped with it.
void dmk_cut_short(FDCState& f, DiskState& d, bool keep) {
  if (keep) {
    dmk_partial_format(f, d);
  } else {
    dmk_drop_track(d.u.dmk);
  }
}

// Drives that hold no DMK image carry this record too (see the controller's
// drive record); only a DMK image's values are checked.
void dmk_fields(state_io& io, DiskState& d, bool mounted) {
  DMKState& k = d.u.dmk;
  auto in = [mounted](std::int64_t min, std::int64_t max) {
    return mounted ? state_range{min, max} : state_range{};
  };
  state_field(io, "ntracks", &k.ntracks, 1, in(0, 255));
  state_field(io, "tracklen", &k.tracklen, 1, in(0, DMK_TRACKLEN_MAX));
  state_field(io, "nsides", &k.nsides, 1, in(1, 2));
  state_field(io, "sden", &k.sden, 1, in(0, 1));
  state_field(io, "ignden", &k.ignden, 1, in(0, 1));
  state_field(io, "curtrack", &k.curtrack, 1, in(-1, 0xFFFF));
  state_field(io, "curside", &k.curside, 1, in(-1, 1));
  state_field(io, "curbyte", &k.curbyte, 1, in(0, 0x10000));
  const int next = state_field(io, "nextidam", &k.nextidam, 1, in(0, DMK_TKHDR));
  state_check(io, !mounted || next % 2 == 0, "nextidam");
  state_field(io, "buf", k.buf, DMK_TRACKLEN_MAX);
}

void dmk_dump(const DiskState& d) {
  const DMKState& k = d.u.dmk;
  std::printf("  ntracks %d (0x%02x), tracklen 0x%04x, nsides %d, sden %d, ignden %d\n", k.ntracks,
              k.ntracks, k.tracklen, k.nsides, k.sden, k.ignden);
  std::printf("  buffered track %d, side %d, curbyte %d, nextidam %d\n", k.curtrack, k.curside,
              k.curbyte, k.nextidam);
}

}  // namespace

const DiskFormat trs_disk_dmk = {
    .name = "DMK",
    .emutype = DISK_DMK,
    .tracks = TRACKS,
    .recorded_crc = true,
    .mount = dmk_mount,
    .find = dmk_find,
    .read_sector = dmk_read_sector,
    .write_sector = dmk_write_sector,
    .read_byte = dmk_read_byte,
    .write_byte = dmk_write_byte,
    .read_address = dmk_read_address,
    .id_byte = dmk_id_byte,
    .read_track = dmk_read_track,
    .track_byte = dmk_track_byte,
    .format_start = dmk_format_start,
    .format_byte = dmk_format_byte,
    .format_end = dmk_format_end,
    .cut_short = dmk_cut_short,
    .fields = dmk_fields,
    .dump = dmk_dump,
};
