// TRS-80 load modules: a stream of typed, length-prefixed records. Also the
// ISAM/PDS directory records of libraries and the Intel hex ROM reader.
#include "core/load_cmd.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "core/trs_file.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// Record types.
constexpr int REC_SKIP = 0x00;
constexpr int REC_LOAD = 0x01;
constexpr int REC_XFER = 0x02;
constexpr int REC_END = 0x03;
constexpr int REC_MEMBER_END = 0x04;
constexpr int REC_MODULE_HEADER = 0x05;
constexpr int REC_PDS_HEADER = 0x06;
constexpr int REC_PATCH_NAME = 0x07;
constexpr int REC_ISAM_ENTRY = 0x08;
constexpr int REC_ISAM_END = 0x0A;
constexpr int REC_PDS_ENTRY = 0x0C;
constexpr int REC_PDS_END = 0x0E;
constexpr int REC_YANKED = 0x10;
constexpr int REC_COPYRIGHT = 0x1F;

struct Listing {
  std::FILE* outf;
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Listing::print(const char* fmt, ...) {
  if (outf == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(outf, fmt, ap);
  va_end(ap);
}

// The file as the reader sees it: no more than LOAD_CMD_MAX_BYTES bytes of
// it. A file that goes on past that reads as if it ended there.
struct Input {
  std::FILE* f;
  long left = LOAD_CMD_MAX_BYTES;
  bool cut = false;  // the file went on past the budget

  int get() {
    if (left > 0) {
      --left;
      return std::fgetc(f);
    }
    if (!cut && std::fgetc(f) != EOF) cut = true;
    return EOF;
  }
};

// Reads `count` bytes of a record body; copies them to `out` when given.
// False when the file ends first.
bool skip_body(Input& in, int count, std::FILE* out) {
  for (int i = 0; i < count; ++i) {
    const int c = in.get();
    if (c == EOF) return false;
    if (out != nullptr) std::fputc(c, out);
  }
  return true;
}

// A little-endian number of `bytes` bytes, or -1 at end of file.
long read_number(Input& in, int bytes) {
  long value = 0;
  for (int i = 0; i < bytes; ++i) {
    const int c = in.get();
    if (c == EOF) return -1;
    value |= static_cast<long>(c) << (8 * i);
  }
  return value;
}

// A file position stored as record number (2 bytes) then byte offset.
long read_position(Input& in) {
  const long record = read_number(in, 2);
  const int offset = in.get();
  if (record < 0 || offset == EOF) return -1;
  return offset + 256 * record;
}

// Data bytes of a load or yanked block: the length byte counts the two
// address bytes, and the body is 256 bytes at most.
int block_data_count(int length_byte) {
  return ((length_byte - 3) & 0xFF) + 1;
}

}  // namespace

int load_cmd(std::FILE* f, std::uint8_t* memory, std::uint8_t* loadmap, int verbosity,
             std::FILE* outf, int isam, const char* pds, int* xferaddr, int stopxfer) {
  Listing list{outf};
  Input in{f};
  int own_xfer;
  if (xferaddr == nullptr) xferaddr = &own_xfer;
  if (loadmap != nullptr) std::memset(loadmap, 0, 0x10000);
  *xferaddr = -1;
  int result = LOAD_CMD_OK;
  bool range_pending = false;
  int range_first = 0;
  int range_last = 0;
  // A damaged directory could send the reader back to itself; the member
  // is entered once.
  bool member_entered = false;

  for (;;) {
    const int type = in.get();
    if (type != REC_LOAD && range_pending) {
      list.print("loaded 0x%04x - 0x%04x\n", range_first, range_last);
      range_pending = false;
    }
    if (type == EOF) return in.cut ? LOAD_CMD_EOF : result;

    const int length_byte = in.get();
    if (length_byte == EOF) return type == REC_END && !in.cut ? result : LOAD_CMD_EOF;
    const int length = length_byte == 0 ? 256 : length_byte;

    switch (type) {
      case REC_LOAD: {
        const long address = read_number(in, 2);
        if (address < 0) return LOAD_CMD_EOF;
        const int count = block_data_count(length_byte);
        const int last = static_cast<int>((address + count - 1) & 0xFFFF);
        if (verbosity >= 2) {
          if (verbosity == 2 && range_pending && address == ((range_last + 1) & 0xFFFF)) {
            range_last = last;
          } else {
            if (range_pending) list.print("loaded 0x%04x - 0x%04x\n", range_first, range_last);
            range_first = static_cast<int>(address);
            range_last = last;
            range_pending = true;
          }
        }
        const bool store = pds == nullptr || isam != -1;
        for (int i = 0; i < count; ++i) {
          const int c = in.get();
          if (c == EOF) return LOAD_CMD_EOF;
          if (store) {
            const int at = static_cast<int>((address + i) & 0xFFFF);
            memory[at] = static_cast<std::uint8_t>(c);
            if (loadmap != nullptr) ++loadmap[at];
          }
        }
        break;
      }

      case REC_XFER: {
        if (length_byte != 2) return type;
        const long address = read_number(in, 2);
        if (address < 0) return LOAD_CMD_EOF;
        *xferaddr = static_cast<int>(address);
        if (verbosity >= 2) list.print("transfer address = 0x%04x\n", *xferaddr);
        if (stopxfer) return result;
        break;
      }

      case REC_END: skip_body(in, length, nullptr); return result;

      case REC_MEMBER_END:
        if (verbosity >= 2) list.print("end of ISAM/PDS member\n");
        if (!skip_body(in, length, nullptr)) return LOAD_CMD_EOF;
        if (isam != -1) return result;
        if (verbosity >= 2) list.print("seek ptr = 0x%06lx\n", std::ftell(f));
        break;

      case REC_MODULE_HEADER:
      case REC_PDS_HEADER:
      case REC_PATCH_NAME: {
        std::FILE* echo = nullptr;
        if (verbosity >= 1 && outf != nullptr) {
          const char* prefix = type == REC_MODULE_HEADER ? "module header"
                               : type == REC_PDS_HEADER  ? "PDS header"
                                                         : "patch name";
          list.print("%s = \"", prefix);
          echo = outf;
        }
        if (!skip_body(in, length, echo)) return LOAD_CMD_EOF;
        if (echo != nullptr) list.print("\"\n");
        break;
      }

      case REC_ISAM_ENTRY: {
        if (result == LOAD_CMD_OK) result = LOAD_CMD_ISAM;
        if (length_byte != 6 && length_byte != 9) return type;
        const int entry = in.get();
        const long transfer = read_number(in, 2);
        const long seek = read_position(in);
        if (entry == EOF || transfer < 0 || seek < 0) return LOAD_CMD_EOF;
        long member_length = 0;
        if (length_byte == 9) {
          member_length = read_position(in);
          if (member_length < 0) return LOAD_CMD_EOF;
        }
        if (verbosity >= 2) {
          list.print("ISAM entry 0x%02x, transfer 0x%04x, seek ptr 0x%06x", entry,
                     static_cast<unsigned>(transfer), static_cast<unsigned>(seek));
          if (length_byte == 9) {
            list.print(", length 0x%06x\n", static_cast<unsigned>(member_length));
          } else {
            list.print("\n");
          }
        }
        if (entry == isam && !member_entered) {
          member_entered = true;
          std::fseek(f, seek, SEEK_SET);
          *xferaddr = static_cast<int>(transfer);
        }
        break;
      }

      case REC_ISAM_END:
        if (verbosity >= 2) list.print("end of ISAM directory\n");
        if (!skip_body(in, length, nullptr)) return LOAD_CMD_EOF;
        if (isam != -1) return LOAD_CMD_NOT_FOUND;
        break;

      case REC_PDS_ENTRY: {
        if (length_byte != 11) return type;
        char name[9] = {};
        for (int i = 0; i < 8; ++i) {
          const int c = in.get();
          if (c == EOF) return LOAD_CMD_EOF;
          name[i] = static_cast<char>(c);
        }
        const int number = in.get();
        const int flag1 = in.get();
        const int flag2 = in.get();
        if (number == EOF || flag1 == EOF || flag2 == EOF) return LOAD_CMD_EOF;
        if (pds != nullptr && std::strcmp(pds, name) == 0) isam = number;
        result = LOAD_CMD_PDS;
        if (verbosity >= 2) {
          list.print("PDS entry \"%s\", ISAM 0x%02x, flags 0x%02x 0x%02x\n", name, number, flag1,
                     flag2);
        }
        break;
      }

      case REC_PDS_END:
        if (verbosity >= 2) list.print("end of PDS directory\n");
        if (!skip_body(in, length, nullptr)) return LOAD_CMD_EOF;
        if (pds != nullptr && isam == -1) return LOAD_CMD_NOT_FOUND;
        break;

      case REC_YANKED: {
        const long address = read_number(in, 2);
        if (address < 0) return LOAD_CMD_EOF;
        const int count = block_data_count(length_byte);
        if (verbosity >= 2) {
          list.print("yanked load block 0x%04x - 0x%04x\n", static_cast<unsigned>(address),
                     static_cast<unsigned>((address + count - 1) & 0xFFFF));
        }
        if (!skip_body(in, count, nullptr)) return LOAD_CMD_EOF;
        break;
      }

      case REC_COPYRIGHT: {
        std::FILE* echo = verbosity >= 1 ? outf : nullptr;
        if (echo != nullptr) list.print("====copyright block====\n");
        if (!skip_body(in, length, echo)) return LOAD_CMD_EOF;
        if (echo != nullptr) list.print("\n=======================\n");
        break;
      }

      case REC_SKIP:
        if (verbosity >= 2) list.print("skip block, %d bytes\n", length);
        if (!skip_body(in, length, nullptr)) return LOAD_CMD_EOF;
        break;

      default: return type;
    }
  }
}

int trs_load_cmd(const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "rb");
  if (f == nullptr) {
    error("failed to load CMD file '%s': %s", filename, trs_file_error());
    return -1;
  }
  int entry = -1;
  const int result = load_cmd(f, memory, nullptr, 0, nullptr, -1, nullptr, &entry, 1);
  if (std::ferror(f)) {
    // A read failure (a directory, say) looks like an early end of file.
    error("failed to load CMD file '%s': %s", filename, std::strerror(errno));
    std::fclose(f);
    return -1;
  }
  if (result != LOAD_CMD_OK) {
    error("unknown CMD format: '%s'", filename);
    std::fclose(f);
    return -1;
  }
  debug("entry point of '%s': 0x%x (%d) ...\n", filename, static_cast<unsigned>(entry), entry);
  if (entry >= 0) z80_state.pc.word = static_cast<std::uint16_t>(entry);
  std::fclose(f);
  return 0;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The two-digit hexadecimal number at `pos` of `line`, or -1 when the line
// is too short there or the digits are not hexadecimal.
int hex_byte(const char* line, std::size_t length, std::size_t pos) {
  if (pos + 2 > length) return -1;
  const int high = hex_digit(line[pos]);
  const int low = hex_digit(line[pos + 1]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

// One line as fgets reads it (through the newline, at most size - 1
// characters), counting every byte against *left. False at the end of the
// file or of the budget.
bool read_hex_line(std::FILE* f, char* line, std::size_t size, long* left) {
  std::size_t n = 0;
  while (n + 1 < size && *left > 0) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    --*left;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n > 0;
}

}  // namespace

int load_hex(std::FILE* f, void (*store)(int address, int value)) {
  std::rewind(f);
  char line[256];
  long left = LOAD_HEX_MAX_BYTES;
  int size = 0;
  while (read_hex_line(f, line, sizeof line, &left)) {
    if (line[0] != ':') continue;
    const std::size_t length = std::strlen(line);
    const int count = hex_byte(line, length, 1);
    if (count == 0) {
      // The end-of-file record: whatever follows it is no part of the image.
      if (hex_byte(line, length, 7) == 1) return size;
      continue;
    }
    const int high = hex_byte(line, length, 3);
    const int low = hex_byte(line, length, 5);
    // A record that is not hexadecimal, or whose data and checksum run past
    // the end of the line, is as bad as a wrong checksum.
    if (count < 0 || high < 0 || low < 0) return -1;
    const int address = high * 256 + low;
    int sum = count + high + low;
    for (int i = 0; i < count; ++i) {
      const int byte = hex_byte(line, length, 9 + 2 * static_cast<std::size_t>(i));
      if (byte < 0) return -1;
      store(address + i, byte);
      sum += byte;
    }
    const int checksum = hex_byte(line, length, 9 + 2 * static_cast<std::size_t>(count));
    if (checksum != ((-sum) & 0xFF)) return -1;
    if (address + count > size) size = address + count;
  }
  // An image that goes on past the most a 64 KB image takes is none.
  if (left <= 0 && std::fgetc(f) != EOF) return -1;
  return size;
}
