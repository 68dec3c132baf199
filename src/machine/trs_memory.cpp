#include "machine/trs_memory.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bridge/trs_printer.h"
#include "core/trs_interrupt.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"

// --- Storage and mapping state ---------------------------------------------

std::uint8_t memory[MEMORY_SIZE + 1];
std::uint8_t rom[ROM_SIZE + 1];
std::uint8_t cp500_rom[CP500_ROM_SIZE + 1];
std::uint8_t video[VIDEO_SIZE + 1];
std::uint8_t supermem_ram[SUPERMEM_SIZE + 1];

int memory_map = 16;
int trs_rom_size = 0;
int video_ram = 0x3C00;
int bank_offset[2] = {0, 0};
std::uint32_t bank_base = 0x10000;
std::uint8_t mem_command = 0;
int romin = 0;
int lowercase = 1;

int selector = 0;
int selector_reg = 0;
int system_byte = 0;
int supermem = 0;
int supermem_base = 0;
std::uint32_t supermem_hi = 0x8000;
int megamem = 0;
int megamem_addr = 0;
std::uint32_t megamem_base = 0;
int huffman = 0;
int hypermem = 0;
int lubomir = 0;
int m_a11_flipflop = 0;
int eg3200 = 0;
int genie3s = 0;
int speedup = 1;

std::uint8_t* mem_read_page[256];
std::uint8_t* mem_write_page[256];
std::uint8_t* mem_video_rule_page[256];

namespace {

// What an address reaches under the current mode.
enum class Kind : std::uint8_t {
  none,    // reads 0xFF, writes dropped
  ram,     // plain storage, read and written through ptr
  rom,     // plain storage, read only
  video,   // video memory at ptr (writes redraw the cell)
  device,  // a device routine (dev)
};

enum Dev : std::uint8_t {
  DEV_KEYBOARD,
  DEV_LATCH,  // read: interrupt latch; write: drive select
  DEV_PRINTER,
  DEV_FDC_COMMAND,  // read: status
  DEV_FDC_TRACK,
  DEV_FDC_SECTOR,
  DEV_FDC_DATA,
  DEV_GRAFYX_M3,   // Model III video window (Micro-Labs board first)
  DEV_HRG,         // LNW80 / TCS SpeedMaster window onto the HRG memory
  DEV_G3S_HRG,     // Genie III s graphics memory at 0x8000
  DEV_G3S_CHAR,    // Genie III s character generator programming (writes)
  DEV_EG_CHAR,     // EG 3200 programmable characters at 0x4400 (writes)
  DEV_IO_AND_RAM,  // Selector mode 3: the I/O area 0xC000 lower, and RAM (writes)
};

// 16 bytes, so it comes back in registers.
struct Target {
  std::uint8_t* ptr;  // storage byte (ram, rom, video; video for DEV_GRAFYX_M3 writes)
  std::int32_t end;   // last address of the same contiguous mapping
  Kind kind;
  std::uint8_t dev;
  bool lowercase_rule;  // video write through the Model I I/O area
};
static_assert(sizeof(Target) == 16);

// Set by rom_write: the pages that may hold ROM are demoted to the slow path
// until the next rebuild, because the loader sets trs_rom_size on its own.
bool pages_stale = false;

// One past the highest address the ROM loader wrote since the stores were
// cleared. Only the CP-500's ROM reaches above 0x37FF.
int rom_image_end = 0;

// The boards each model takes: an option left on for another model (the
// options outlive a model change) fits nothing.
bool supermem_fitted() {
  return supermem && (trs_model == 1 || trs_model == 3);
}
bool huffman_fitted() {
  return huffman && trs_model >= 4;
}
bool hypermem_fitted() {
  return hypermem && trs_model >= 4;
}

Target none_target(int address) {
  return Target{nullptr, address, Kind::none, 0, false};
}

Target device_target(int address, Dev dev) {
  return Target{nullptr, address, Kind::device, dev, false};
}

// Any index is checked, so damaged mapping values from a state file cannot
// reach outside the store.
Target ram_target(std::uint32_t index, int address, int end) {
  const std::uint32_t span = static_cast<std::uint32_t>(end - address);
  if (index >= MEMORY_SIZE || span >= MEMORY_SIZE - index) return none_target(address);
  return Target{&memory[index], end, Kind::ram, 0, false};
}

Target rom_target(int address) {
  return Target{&rom[address], std::min(trs_rom_size, ROM_SIZE) - 1, Kind::rom, 0, false};
}

// Video memory seen through a window starting at `base`; the index wraps at
// 2 KB, so a run ends there or at the window's end.
int video_index(int address, int base) {
  return static_cast<int>((static_cast<std::uint32_t>(address) - static_cast<std::uint32_t>(base)) &
                          (VIDEO_SIZE - 1));
}

Target video_target(int address, int base, int window_end) {
  int index = video_index(address, base);
  int end = std::min(window_end, address + (VIDEO_SIZE - 1 - index));
  return Target{&video[index], end, Kind::video, 0, false};
}

bool in_rom(int address) {
  return address < trs_rom_size && address < ROM_SIZE;
}

// Model 4 banked RAM: the offset of the 32 KB half the address lies in.
Target banked(int address, int end) {
  std::uint32_t index =
      static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(bank_offset[address >> 15]);
  return ram_target(index, address, std::min(end, address | 0x7FFF));
}

// Model I RAM through the Selector's banking (plain memory with no Selector).
Target model1_ram(int address, int end, bool writing) {
  // Another kit's bank base (the TCS SpeedMaster's) is not the Selector's.
  if (!selector) return ram_target(static_cast<std::uint32_t>(address), address, end);
  if ((memory_map & 7) == 6 && memory_map < 24 && address >= 0xC000) {
    if (writing && !(selector_reg & 8)) return none_target(address);
    return ram_target((address & 0x3FFF) + bank_base, address, end);
  }
  if ((memory_map & 7) == 6 && memory_map < 24 && address < 0xC000) end = std::min(end, 0xBFFF);
  end = std::min(end, address | 0x7FFF);
  if ((address >> 15) == (selector_reg & 1)) {
    return ram_target(static_cast<std::uint32_t>(address), address, end);
  }
  return ram_target(static_cast<std::uint32_t>(address) + bank_base, address, end);
}

// The controller's block, 0x37E0-0x37EF: the latch, then the floppy registers.
Target fdc_block(int address) {
  if (address <= 0x37E3) return device_target(address, DEV_LATCH);
  if (address >= 0x37EC) {
    return device_target(address, static_cast<Dev>(DEV_FDC_COMMAND + (address - 0x37EC)));
  }
  return none_target(address);
}

// The Model I memory-mapped I/O area, 0x0000-0x3FFF.
Target model1_io_read(int address) {
  if (address >= 0x3C00) return video_target(address, video_ram, 0x3FFF);
  if (in_rom(address)) return rom_target(address);
  if (address < 0x37E0) return none_target(address);
  if (address == 0x37E8) return device_target(address, DEV_PRINTER);
  if (address <= 0x37EF) return fdc_block(address);
  if (address < 0x3800) return none_target(address);
  if (address >= 0x3900 && selector) return model1_ram(address, 0x3BFF, false);
  return device_target(address, DEV_KEYBOARD);
}

Target model1_io_write(int address) {
  if (address >= 0x3C00) {
    Target t = video_target(address, video_ram, 0x3FFF);
    t.lowercase_rule = true;
    return t;
  }
  if (in_rom(address)) return none_target(address);
  if (address < 0x37E0) return none_target(address);
  if (address == 0x37E8) return device_target(address, DEV_PRINTER);
  if (address <= 0x37EF) return fdc_block(address);
  if (address >= 0x3900 && selector) return model1_ram(address, 0x3BFF, true);
  return none_target(address);
}

// The I/O area in either direction, its run cut at end.
Target model1_io(int address, bool writing, int end = 0x3FFF) {
  Target t = writing ? model1_io_write(address) : model1_io_read(address);
  t.end = std::min(t.end, end);
  return t;
}

// Plain memory at address + offset, up to end.
Target plain(int address, int end, std::uint32_t offset = 0) {
  return ram_target(static_cast<std::uint32_t>(address) + offset, address, end);
}

// A target found at address - shift (the Selector's window onto the I/O
// area): its run is moved back into the caller's addresses.
Target shifted(Target t, int shift) {
  t.end += shift;
  return t;
}

Target rom_upto(int address, int end) {
  return Target{&rom[address], end, Kind::rom, 0, false};
}

// --- Selector modes 1-7 (memory_map 17-23) ---

Target selector_target(int address, bool writing) {
  switch (memory_map - 16) {
    case 1:
      if (address >= 0xF7E0 && address <= 0xF7FF)
        return shifted(model1_io(address - 0xC000, writing), 0xC000);
      return model1_ram(address, address < 0xF7E0 ? 0xF7DF : 0xFFFF, writing);
    case 2:
      if (address >= 0x37E0 && address <= 0x3FFF) return model1_io(address, writing);
      return model1_ram(address, address < 0x37E0 ? 0x37DF : 0xFFFF, writing);
    case 3:
      if (address >= 0xF7E0) {
        if (!writing) return shifted(model1_io(address - 0xC000, false), 0xC000);
        Target t = model1_ram(address, address, true);
        t.kind = Kind::device;
        t.dev = DEV_IO_AND_RAM;
        return t;
      }
      return model1_ram(address, 0xF7DF, writing);
    case 4:
    case 5: return model1_ram(address, 0xFFFF, writing);
    case 7: return none_target(address);
    default:  // 6: the standard map, with the window at 0xC000
      if (address >= 0x4000) return model1_ram(address, 0xFFFF, writing);
      return model1_io(address, writing);
  }
}

// --- EG 64 MBA (33): bit n of system_byte puts RAM in one area ---

struct MbaArea {
  int first, last, read_bit, write_bit;
};
constexpr MbaArea mba_areas[] = {
    {0x0000, 0x2FFF, 0, 1}, {0x3000, 0x35FF, 2, 3}, {0x3600, 0x37FF, 4, 4},
    {0x3800, 0x3BFF, 5, 5}, {0x3C00, 0x3FFF, 6, 6},
};

const MbaArea& mba_area(int address) {
  for (const MbaArea& a : mba_areas) {
    if (address <= a.last) return a;
  }
  return mba_areas[4];
}

Target mba_target(int address, bool writing) {
  if (address >= 0x4000) return plain(address, 0xFFFF);
  const MbaArea& a = mba_area(address);
  if (system_byte & (1 << (writing ? a.write_bit : a.read_bit))) return plain(address, a.last);
  if (address <= 0x35FF) return writing ? none_target(address) : rom_upto(address, a.last);
  return model1_io(address, writing, a.last);
}

// --- Lubomir (34) ---

Target lubomir_target(int address, bool writing) {
  if (address >= 0x8000) return plain(address, 0xFFFF, (system_byte & 0x10) ? 0x8000 : 0);
  if (address >= 0x4000) return plain(address, 0x7FFF);
  if (address >= 0x37E0) {
    if (system_byte & 0x20) return plain(address, 0x3FFF);
    return model1_io(address, writing);
  }
  if (system_byte & (writing ? 0x80 : 0x40)) return plain(address, 0x37DF);
  return model1_io(address, writing, 0x37DF);
}

// The end of the run an address lies in, given the sorted starts of the
// runs after the first; the last run ends at 0xFFFF.
int run_end(int address, std::initializer_list<int> starts) {
  for (int start : starts) {
    if (address < start) return start - 1;
  }
  return 0xFFFF;
}

// --- EG 3200 (35): a clear bit of eg3200 enables an item ---

Target eg3200_rest(int address, int end) {
  if (address >= 0x8000) return plain(address, end);
  return plain(address, std::min(end, 0x7FFF), bank_base);
}

Target eg3200_read(int address) {
  const int c = eg3200;
  if (!(c & 1) && in_rom(address)) return rom_target(address);
  if (!(c & 2) && address >= 0x3C00 && address <= 0x3FFF)
    return video_target(address, 0x3C00, 0x3FFF);
  if (!(c & 4) && address >= 0x4000 && address <= 0x43FF)
    return video_target(address, 0x3C00, 0x43FF);
  if (!(c & 8)) {
    if (address >= 0x37E0 && address <= 0x37EF) return fdc_block(address);
    if (address >= 0x3800 && address <= 0x38FF) return device_target(address, DEV_KEYBOARD);
  }
  return eg3200_rest(address,
                     run_end(address, {0x37E0, 0x37F0, 0x3800, 0x3900, 0x3C00, 0x4000, 0x4400}));
}

Target eg3200_write(int address) {
  const int c = eg3200;
  if (!(c & 2) && address >= 0x3C00 && address <= 0x3FFF)
    return video_target(address, 0x3C00, 0x3FFF);
  if (!(c & 4) && address >= 0x4000 && address <= 0x43FF)
    return video_target(address, 0x3C00, 0x43FF);
  if (!(c & 4) && address >= 0x4400 && address <= 0x47FF)
    return device_target(address, DEV_EG_CHAR);
  if (!(c & 8) && address >= 0x37E0 && address <= 0x37EF) return fdc_block(address);
  return eg3200_rest(address, run_end(address, {0x37E0, 0x37F0, 0x3C00, 0x4000, 0x4400, 0x4800}));
}

// --- Genie III s (36) ---

// Its RAM, banked by bank_base: what an address reaches when nothing else in
// the map answers.
Target genie3s_ram(int address, int end) {
  const bool g0 = genie3s & 1;
  if (address >= 0xE000) return plain(address, end, g0 ? 0 : bank_base);
  if (address >= 0x4000) return plain(address, std::min(end, 0xDFFF), bank_base);
  return plain(address, std::min(end, 0x3FFF), g0 ? bank_base : 0);
}

// The I/O area while system byte bit 0 is clear, which comes before the
// rest of the map; false where no part of it answers.
bool genie3s_io(int address, bool writing, Target& t) {
  if (system_byte & 1) return false;
  if (address >= 0x37E0 && address <= 0x37EF) {
    t = fdc_block(address);
    return true;
  }
  if (system_byte & 0x10) {
    if (address >= 0x3800 && address <= 0x3FFF) {
      t = video_target(address, video_ram, 0x3FFF);
      return true;
    }
    return false;
  }
  if (address >= 0x3C00 && address <= 0x3FFF) {
    t = video_target(address, video_ram, 0x3FFF);
    return true;
  }
  if (!writing && address >= 0x3800 && address <= 0x38FF) {
    t = device_target(address, DEV_KEYBOARD);
    return true;
  }
  return false;
}

// The end of a run that no Genie III s item interrupts.
int genie3s_run_end(int address) {
  return run_end(address, {0x3000, 0x37E0, 0x37F0, 0x3800, 0x3900, 0x3C00, 0x8000});
}

Target genie3s_read(int address) {
  Target t;
  if (genie3s_io(address, false, t)) return t;
  if (address <= 0x2FFF && !(system_byte & 4)) return rom_upto(address, 0x2FFF);
  if ((system_byte & 8) && address >= 0x8000) return device_target(address, DEV_G3S_HRG);
  return genie3s_ram(address, genie3s_run_end(address));
}

Target genie3s_write(int address) {
  Target t;
  if (genie3s_io(address, true, t)) return t;
  if (address <= 0x2FFF && (system_byte & 0x20)) return none_target(address);
  if (address >= 0x8000) {
    if (system_byte & 8) return device_target(address, DEV_G3S_HRG);
    if (genie3s & 2) return device_target(address, DEV_G3S_CHAR);
  }
  return genie3s_ram(address, genie3s_run_end(address));
}

// --- S80Z (37) ---

Target s80z_target(int address, bool writing) {
  const long long into = static_cast<long long>(address) - video_ram;
  if ((system_byte & 1) && into >= 0 && into <= 0xFFF)
    return video_target(address, video_ram, video_ram + 0xFFF);
  int end = 0xFFFF;
  if ((system_byte & 1) && address < video_ram) end = video_ram - 1;
  if ((system_byte & 8) || address >= 0x4000) return plain(address, end);
  return model1_io(address, writing, end);
}

// --- TCS SpeedMaster (38) ---

Target tcs_target(int address, bool writing) {
  const int s = system_byte;
  if ((s & 0x80) && address <= 0xBFFF) return plain(address, 0xBFFF, bank_base);
  const int end = run_end(address, {0x3000, 0x3400, 0x4000, 0xC000});
  if ((s & 8) && address < 0x4000) return device_target(address, DEV_HRG);
  if ((s & 0x20) && address <= 0x2FFF && writing) return none_target(address);
  if (s & 1) return plain(address, end);
  if (!(s & 4) && address <= 0x2FFF) return writing ? plain(address, end) : rom_upto(address, end);
  if (address >= 0x3400 && address <= 0x3FFF) return model1_io(address, writing, end);
  return plain(address, end);
}

// The clone and kit maps, 17-23 and 32-38.
Target clone_target(int address, bool writing) {
  if (memory_map >= 17 && memory_map <= 23) return selector_target(address, writing);
  switch (memory_map) {
    case 32:
      if (address < 0x4000) return device_target(address, DEV_HRG);
      return model1_ram(address, 0xFFFF, writing);
    case 33: return mba_target(address, writing);
    case 34: return lubomir_target(address, writing);
    case 35: return writing ? eg3200_write(address) : eg3200_read(address);
    case 36: return writing ? genie3s_write(address) : genie3s_read(address);
    case 37: return s80z_target(address, writing);
    case 38: return tcs_target(address, writing);
    default: return none_target(address);
  }
}

// Which of the maps 0-3 a Model 4/4P memory_map value is, and its row.
int m4_map(int map) {
  return map & 3;
}

Target read_by_map(int address) {
  switch (memory_map) {
    case 16:
      if (address >= 0x4000) return model1_ram(address, 0xFFFF, false);
      return model1_io_read(address);
    case 48:
      if (address >= 0x4000)
        return ram_target(static_cast<std::uint32_t>(address), address, 0xFFFF);
      if (address >= 0x3C00) return device_target(address, DEV_GRAFYX_M3);
      if (in_rom(address)) return rom_target(address);
      if (address == 0x37E8) return device_target(address, DEV_PRINTER);
      if (address < 0x3800) return none_target(address);
      return device_target(address, DEV_KEYBOARD);
    case 64:
    case 65:
    case 66:
    case 67:
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87: {
      int map = m4_map(memory_map);
      if (map == 3) return banked(address, 0xFFFF);
      if (map == 2) {
        if (address < 0xF400) return banked(address, 0xF3FF);
        if (address < 0xF800) return device_target(address, DEV_KEYBOARD);
        return video_target(address, 0xF800, 0xFFFF);
      }
      if (address >= 0x4000) return banked(address, 0xFFFF);
      if (address >= 0x3C00) return video_target(address, video_ram, 0x3FFF);
      if (address >= 0x3800) return device_target(address, DEV_KEYBOARD);
      if (memory_map == 64) {
        if (in_rom(address)) return rom_target(address);
        if (address == 0x37E8) return device_target(address, DEV_PRINTER);
        return none_target(address);
      }
      if (memory_map >= 84 && in_rom(address)) return rom_target(address);
      return banked(address, 0x37FF);
    }
    default: return clone_target(address, false);
  }
}

Target write_by_map(int address) {
  switch (memory_map) {
    case 16:
      if (address >= 0x4000) return model1_ram(address, 0xFFFF, true);
      return model1_io_write(address);
    case 48:
      if (address >= 0x4000)
        return ram_target(static_cast<std::uint32_t>(address), address, 0xFFFF);
      if (address >= 0x3C00) {
        Target t = device_target(address, DEV_GRAFYX_M3);
        t.ptr = &video[video_index(address, video_ram)];
        return t;
      }
      if (in_rom(address)) return none_target(address);
      if (address == 0x37E8) return device_target(address, DEV_PRINTER);
      return none_target(address);
    case 64:
    case 65:
    case 66:
    case 67:
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87: {
      int map = m4_map(memory_map);
      if (map == 3) return banked(address, 0xFFFF);
      if (map == 2) {
        if (address < 0xF400) return banked(address, 0xF3FF);
        if (address < 0xF800) return none_target(address);
        return video_target(address, 0xF800, 0xFFFF);
      }
      if (address >= 0x4000) return banked(address, 0xFFFF);
      if (address >= 0x3C00) return video_target(address, video_ram, 0x3FFF);
      if (map == 1) {
        if (address >= 0x3800) return none_target(address);
        return banked(address, 0x37FF);
      }
      if (address == 0x37E8) return device_target(address, DEV_PRINTER);
      return none_target(address);
    }
    default: return clone_target(address, true);
  }
}

// The expansion windows come before the map. A run that starts below a
// window ends where the window begins.
int clip_to_windows(int address, int end) {
  if (megamem_addr && address < megamem_addr && end >= megamem_addr) end = megamem_addr - 1;
  if (supermem_fitted() && (supermem_hi & 0x8000) && address < 0x8000 && end >= 0x8000)
    end = 0x7FFF;
  return end;
}

Target window_target(int address, bool& hit) {
  hit = true;
  const long long into_megamem = static_cast<long long>(address) - megamem_addr;
  if (megamem_addr && into_megamem >= 0 && into_megamem <= 0x3FFF) {
    return ram_target((address & 0x3FFF) + megamem_base, address, megamem_addr + 0x3FFF);
  }
  if (supermem_fitted() && static_cast<std::uint32_t>(address & 0x8000) == (supermem_hi & 0x8000)) {
    std::uint32_t index = static_cast<std::uint32_t>(address & 0x7FFF) + supermem_base;
    int end = address | 0x7FFF;
    if (index >= SUPERMEM_SIZE ||
        static_cast<std::uint32_t>(end - address) >= SUPERMEM_SIZE - index) {
      return none_target(address);
    }
    return Target{&supermem_ram[index], end, Kind::ram, 0, false};
  }
  hit = false;
  return none_target(address);
}

Target read_target(int address) {
  bool hit;
  Target t = window_target(address, hit);
  if (hit) return t;
  t = read_by_map(address);
  t.end = clip_to_windows(address, t.end);
  return t;
}

Target write_target(int address) {
  bool hit;
  Target t = window_target(address, hit);
  if (hit) return t;
  t = write_by_map(address);
  t.end = clip_to_windows(address, t.end);
  return t;
}

int device_read(int dev, int address) {
  switch (dev) {
    case DEV_KEYBOARD: return trs_kb_mem_read(address) & 0xFF;
    case DEV_LATCH: return trs_interrupt_latch_read() & 0xFF;
    case DEV_PRINTER: return trs_printer_read() & 0xFF;
    case DEV_FDC_COMMAND: return trs_disk_status_read() & 0xFF;
    case DEV_FDC_TRACK: return trs_disk_track_read() & 0xFF;
    case DEV_FDC_SECTOR: return trs_disk_sector_read() & 0xFF;
    case DEV_FDC_DATA: return trs_disk_data_read() & 0xFF;
    case DEV_GRAFYX_M3: return grafyx_m3_read_byte(address - 0x3C00) & 0xFF;
    case DEV_HRG: hrg_write_addr(address, 0x3FFF); return hrg_read_data() & 0xFF;
    case DEV_G3S_HRG: return genie3s_hrg_read(address - 0x8000) & 0xFF;
    default: return 0xFF;
  }
}

// A Model I without the lowercase modification has no video bit 6: the
// character generator sees it as the inverse of bit 5 or bit 7.
int apply_lowercase_rule(int value) {
  if (lowercase) return value;
  if (value & 0xA0) return value & 0xBF;
  return value | 0x40;
}

// Stores a byte of video memory and marks its cell when it changed.
void video_store(std::uint8_t* cell, int value) {
  if (*cell == value) return;
  *cell = static_cast<std::uint8_t>(value);
  trs_screen_write_char(static_cast<int>(cell - video), value);
}

void store(const Target& t, int address, int value);

void device_write(const Target& t, int address, int value) {
  switch (t.dev) {
    case DEV_HRG:
      hrg_write_addr(address, 0x3FFF);
      hrg_write_data(value);
      break;
    case DEV_G3S_HRG: genie3s_hrg_write(address - 0x8000, value); break;
    case DEV_G3S_CHAR:
      // The character being programmed is the one shown at 0x3C00.
      genie3s_char(video[video_index(0x3C00, video_ram)], (address - 0x8000) >> 11, value);
      break;
    case DEV_EG_CHAR: genie3s_char(0xC0 + ((address - 0x4400) >> 4), address & 0x0F, value); break;
    case DEV_IO_AND_RAM:
      store(model1_io_write(address - 0xC000), address - 0xC000, value);
      if (t.ptr) *t.ptr = static_cast<std::uint8_t>(value);
      break;
    case DEV_LATCH: trs_disk_select_write(value); break;
    case DEV_PRINTER: trs_printer_write(value); break;
    case DEV_FDC_COMMAND: trs_disk_command_write(value); break;
    case DEV_FDC_TRACK: trs_disk_track_write(value); break;
    case DEV_FDC_SECTOR: trs_disk_sector_write(value); break;
    case DEV_FDC_DATA: trs_disk_data_write(value); break;
    case DEV_GRAFYX_M3:
      if (!grafyx_m3_write_byte(static_cast<int>(static_cast<std::uint32_t>(address) -
                                                 static_cast<std::uint32_t>(video_ram)),
                                value)) {
        video_store(t.ptr, value);
      }
      break;
    default: break;
  }
}

void store(const Target& t, int address, int value) {
  switch (t.kind) {
    case Kind::ram: *t.ptr = static_cast<std::uint8_t>(value); break;
    case Kind::video:
      video_store(t.ptr, t.lowercase_rule ? apply_lowercase_rule(value) : value);
      break;
    case Kind::device: device_write(t, address, value); break;
    case Kind::rom:
    case Kind::none: break;
  }
}

bool readable(Kind kind) {
  return kind == Kind::ram || kind == Kind::rom || kind == Kind::video;
}

void demote_rom_pages() {
  if (pages_stale) return;
  for (int page = 0; page < 0x40; page++) {
    mem_read_page[page] = nullptr;
    mem_write_page[page] = nullptr;
    mem_video_rule_page[page] = nullptr;
  }
  pages_stale = true;
}

}  // namespace

// --- Page tables -------------------------------------------------------------

namespace {

// The pages from `page` on that one run of plain storage covers whole,
// starting at `t` (the target of the page's first byte): the run's end as
// the map reports it, checked at the last byte of its last page, else the
// page alone after the same check at its own last byte.
int whole_pages(int page, const Target& t, Target (*target_at)(int)) {
  const int lo = page << 8;
  if (t.end < lo + 0xFF) return 0;
  const auto covers = [&](int last_page) {
    const int hi = (last_page << 8) + 0xFF;
    const Target last = target_at(hi);
    return last.kind == t.kind && last.ptr == t.ptr + (hi - lo) &&
           last.lowercase_rule == t.lowercase_rule;
  };
  const int end_page = ((t.end + 1) >> 8) - 1;
  if (covers(end_page)) return end_page - page + 1;
  if (end_page != page && covers(page)) return 1;
  return 0;
}

}  // namespace

void mem_refresh_map() {
  pages_stale = false;
  // One target per run of plain storage (a few per map) rather than per page.
  for (int page = 0; page < 256;) {
    const Target r = read_target(page << 8);
    const int n = readable(r.kind) ? whole_pages(page, r, read_target) : 0;
    if (n == 0) {
      mem_read_page[page++] = nullptr;
      continue;
    }
    for (int i = 0; i < n; i++) mem_read_page[page + i] = r.ptr + (i << 8);
    page += n;
  }
  for (int page = 0; page < 256;) {
    const Target w = write_target(page << 8);
    const int n =
        w.kind == Kind::ram || w.kind == Kind::video ? whole_pages(page, w, write_target) : 0;
    if (n == 0) {
      mem_write_page[page] = nullptr;
      mem_video_rule_page[page++] = nullptr;
      continue;
    }
    const bool rule = w.kind == Kind::video && w.lowercase_rule;
    for (int i = 0; i < n; i++) {
      mem_write_page[page + i] = rule ? nullptr : w.ptr + (i << 8);
      mem_video_rule_page[page + i] = rule ? w.ptr + (i << 8) : nullptr;
    }
    page += n;
  }
}

int mem_read_slow(int address) {
  address &= 0xFFFF;
  if (pages_stale) mem_refresh_map();
  Target t = read_target(address);
  switch (t.kind) {
    case Kind::ram:
    case Kind::rom:
    case Kind::video: return *t.ptr;
    case Kind::device: return device_read(t.dev, address);
    case Kind::none: break;
  }
  return 0xFF;
}

void mem_write_slow(int address, int value) {
  address &= 0xFFFF;
  value &= 0xFF;
  if (std::uint8_t* cells = mem_video_rule_page[address >> 8]) {
    // A plain store: the screen finds the changed byte when it next looks.
    cells[address & 0xFF] = static_cast<std::uint8_t>(apply_lowercase_rule(value));
    return;
  }
  if (pages_stale) mem_refresh_map();
  store(write_target(address), address, value);
}

std::uint8_t* mem_pointer(int address, int writing) {
  address &= 0xFFFF;
  if (writing) {
    Target t = write_target(address);
    if (t.kind == Kind::ram || t.kind == Kind::video) return t.ptr;
    return nullptr;
  }
  Target t = read_target(address);
  if (readable(t.kind)) return t.ptr;
  return nullptr;
}

// --- Mode changes --------------------------------------------------------------

void mem_map(int which) {
  memory_map = trs_model * 16 + romin * 4 + (which & 3);
  mem_refresh_map();
}

void mem_bank(int command) {
  switch (command) {
    case 0:
      bank_offset[0] = 0;
      bank_offset[1] = 0;
      break;
    case 2:
      bank_offset[0] = 0;
      bank_offset[1] = static_cast<int>(bank_base) - 0x8000;
      break;
    case 3:
      bank_offset[0] = 0;
      bank_offset[1] = static_cast<int>(bank_base);
      break;
    case 6:
      bank_offset[0] = static_cast<int>(bank_base);
      bank_offset[1] = 0;
      break;
    case 7:
      bank_offset[0] = static_cast<int>(bank_base) + 0x8000;
      bank_offset[1] = 0;
      break;
    default: error("unknown mem_bank command %d", command); break;
  }
  mem_command = static_cast<std::uint8_t>(command);
  mem_refresh_map();
}

void mem_video_page(int offset) {
  video_ram = 0x3C00 + offset;
  mem_refresh_map();
}

void mem_romin(int state) {
  romin = state & 1;
  memory_map = (memory_map & ~4) | (romin << 2);
  mem_refresh_map();
}

void rom_write(int address, int value) {
  if (address < 0 || address > 0x3FFF) return;
  std::uint8_t byte = static_cast<std::uint8_t>(value);
  if (address <= 0x37FF) rom[address] = byte;
  cp500_rom[address] = byte;
  rom_image_end = std::max(rom_image_end, address + 1);
  demote_rom_pages();
}

// --- Reset ---------------------------------------------------------------------

void mem_reset() {
  mem_command = 0;
  bank_base = 0x10000;
  eg3200 = 0;
  m_a11_flipflop = 0;
  megamem_addr = 0;
  megamem_base = 0;
  romin = 0;
  supermem_base = 0;
  supermem_hi = 0x8000;
  mem_refresh_map();
}

void mem_clear(int poweron) {
  std::memset(memory, 0xFF, MEMORY_SIZE);
  std::memset(supermem_ram, 0xFF, SUPERMEM_SIZE);
  std::memset(rom, 0, ROM_SIZE);
  std::memset(cp500_rom, 0, CP500_ROM_SIZE);
  rom_image_end = 0;
  if (poweron && (trs_model == 1 || trs_model == 3)) {
    memory[0x4090] = 0x7F;
    memory[0x4091] = 0x7F;
    memory[0x4092] = 0x7F;
  }
}

void mem_remap() {
  memory_map = trs_model * 16 + romin * 4;
  bank_offset[0] = 0;
  bank_offset[1] = 0;
  mem_command = 0;
  video_ram = 0x3C00;
  mem_refresh_map();
}

void mem_video_clear() {
  std::memset(video, 0x20, VIDEO_SIZE);
}

void mem_model1_reset() {
  bank_base = 0;
  selector_reg = 0;
  system_byte = 0;
  mem_refresh_map();
}

void mem_init() {
  memory_map = trs_model * 16 + romin * 4;
  mem_refresh_map();
}

// --- Expansions and clone banking ------------------------------------------------

void mem_bank_base(int bits) {
  if (huffman_fitted()) {
    bank_base = static_cast<std::uint32_t>(bits & 0x1F) << 16;
    mem_bank(mem_command);
  } else if (hypermem_fitted()) {
    bank_base = static_cast<std::uint32_t>((bits & 0x1E) + 2) * 0x8000;
    mem_bank(mem_command);
  } else if (supermem_fitted()) {
    supermem_hi = 0x8000;
    supermem_base = (bits & 0x0F) * 0x8000;
    mem_refresh_map();
  } else if (eg3200_mode()) {
    bank_base =
        (bits & 7) ? static_cast<std::uint32_t>(bits & 7) * 0x10000 + ((bits & 8) ? 0x8000 : 0) : 0;
    mem_refresh_map();
  } else if (trs_model == 1 && speedup == KIT_TCS) {
    tcs_bank_out(bits);
  }
}

void tcs_bank_out(int value) {
  // Each of the 16 settings of bits 2-5 has a 48 KB window of its own.
  mem_command = static_cast<std::uint8_t>(value);
  bank_base = tcs_bank_base(value);
  mem_refresh_map();
}

int mem_read_bank_base() {
  if (huffman_fitted()) return static_cast<int>((bank_base >> 16) & 0x1F);
  if (supermem_fitted()) return (supermem_base >> 15) | (supermem_hi == 0 ? 0x20 : 0);
  if (trs_model == 1 && speedup == KIT_TCS) return mem_command;
  return 0xFF;
}

void megamem_out(int mem_slot, int value) {
  if (mem_slot == 0 && value == 0) {
    megamem_addr = 0;
    megamem_base = 0;
  } else {
    megamem_addr = (value & 0xC0) << 8;
    megamem_base = static_cast<std::uint32_t>(0x44 + mem_slot * 64 + (value & 0x3F)) * 0x4000;
  }
  mem_refresh_map();
}

void selector_out(int value) {
  selector_reg = value & 0xFF;
  memory_map = 16 + (value & 7);
  if (!(value & 8)) {
    bank_base = 0;
  } else {
    bank_base =
        0x8000u * static_cast<std::uint32_t>((value >> 4) & 3) + ((value & 1) ? 0x10000u : 0x8000u);
  }
  mem_refresh_map();
}

void lsb_bank_out(int value) {
  memory_map = 34;
  system_byte = value & 0xFF;
  mem_refresh_map();
}

void eg64_mba_out(int value) {
  value &= 0xFF;
  if (value == 7) {
    memory_map = 16;
    system_byte = 0;
  } else {
    memory_map = 33;
    const int bit = 1 << (value & 7);
    if (value & 0x10) {
      system_byte &= ~bit;
    } else {
      system_byte |= bit;
    }
  }
  mem_refresh_map();
}

void sys_byte_out(int value) {
  value &= 0xFF;
  if (memory_map == 37) {
    system_byte = (system_byte & ~8) | ((value >> 1) & 8);
    mem_refresh_map();
    return;
  }
  if (value == system_byte) return;
  const int old = system_byte;
  switch (speedup) {
    case KIT_BANKING: memory_map = (value & 0x10) ? 20 : 16; break;
    case KIT_LNW80: memory_map = (value & 8) ? 32 : 16; break;
    case KIT_TCS: memory_map = 38; break;
    default: break;
  }
  system_byte = value;
  mem_refresh_map();
  if ((speedup == KIT_LNW80 || speedup == KIT_TCS) && ((old ^ value) & 2)) hrg_onoff(value & 2);
}

int sys_byte_in() {
  return system_byte;
}

void s80z_out(int value) {
  value &= 0xFF;
  if (value & 4) {
    if (speedup == KIT_BANKING) {
      video_ram = 0x3900;
    } else {
      video_ram = (value & 2) ? 0xB000 : 0xF000;
    }
  } else {
    video_ram = 0x3C00;
  }
  if ((system_byte ^ value) & 0x40) trs_screen_inverse(value & 0x40);
  system_byte = value;
  memory_map = 37;
  mem_refresh_map();
}

void eg3200_init_out(int value) {
  trs_screen_fix_looks();
  memory_map = 35;
  trs_disk_doubler = 1;
  eg3200 = value & 0xFF;
  trs_timer_init();
  trs_screen_inverse(0);
  mem_refresh_map();
  // The clone's character set and cell width.
  trs_screen_init(1);
}

void genie3s_init_out(int value) {
  trs_screen_fix_looks();
  // Bit 8 marks the machine a Genie III s whatever the first bank value is
  // (0 included), as every later bank write does.
  genie3s_bank_out((value & 0xFF) | 0x100);
  trs_timer_init();
  video_ram = 0x3C00;
  memory_map = 36;
  mem_refresh_map();
  trs_screen_init(1);
}

void genie3s_bank_out(int value) {
  if (value == genie3s) return;
  const bool programming_ends = (genie3s & 2) && !(value & 2);
  genie3s = value;
  bank_base = 0x10000u * static_cast<std::uint32_t>((value >> 6) & 3);
  mem_refresh_map();
  if (programming_ends) trs_screen_refresh();
}

void genie3s_sys_out(int value) {
  value &= 0xFF;
  if (value == system_byte) return;
  const int old = system_byte;
  system_byte = value;
  mem_refresh_map();
  if ((old ^ value) & 2) genie3s_hrg(value & 2);
  if ((old ^ value) & 4) trs_timer_speed(value & 4);
}

bool cp500_rom_loaded() {
  return rom_image_end > ROM_SIZE;
}

void cp500_a11_flipflop_toggle() {
  // A stock Model III or 4 has no flip-flop: its ROM would read the zeros
  // above the image.
  if (!cp500_rom_loaded()) return;
  m_a11_flipflop ^= 1;
  std::memcpy(rom, cp500_rom + m_a11_flipflop * 0x800, ROM_SIZE);
}

// --- State file --------------------------------------------------------------------

namespace {

// The values memory_map takes: the standard maps of each model, the
// Selector modes and the clone and kit maps.
bool known_map(int map) {
  return (map >= 16 && map <= 23) || (map >= 32 && map <= 38) || map == 48 ||
         (map >= 64 && map <= 67) || (map >= 80 && map <= 87);
}

void mem_fields(state_io& io) {
  state_field(io, "memory", memory, MEMORY_SIZE + 1);
  state_field(io, "supermem_ram", supermem_ram, SUPERMEM_SIZE + 1);
  state_field(io, "rom", rom, ROM_SIZE + 1);
  state_field(io, "cp500_rom", cp500_rom, CP500_ROM_SIZE + 1);
  state_field(io, "video", video, VIDEO_SIZE + 1);
  state_field(io, "trs_rom_size", &trs_rom_size, 1, {0, INT32_MAX});
  const int map = state_field(io, "memory_map", &memory_map);
  state_check(io, known_map(map), "memory_map");
  // Offsets and bases into the stores: the bank base less or plus 32 KB.
  state_field(io, "bank_offset", bank_offset, 2, {-0x8000, MEMORY_SIZE});
  state_field(io, "video_ram", &video_ram, 1, {0, 0xFFFF});
  state_field(io, "romin", &romin, 1, {0, 1});
  // The largest bank window (64 KB) stays inside memory.
  state_field(io, "bank_base", &bank_base, 1, {0, MEMORY_SIZE - 0x10000});
  state_field(io, "mem_command", &mem_command);
  state_field(io, "huffman", &huffman);
  state_field(io, "hypermem", &hypermem);
  state_field(io, "supermem", &supermem);
  state_field(io, "supermem_base", &supermem_base, 1, {0, SUPERMEM_SIZE - 0x8000});
  const std::uint32_t hi = state_field(io, "supermem_hi", &supermem_hi, 1, {0, 0x8000});
  state_check(io, hi == 0 || hi == 0x8000, "supermem_hi");
  state_field(io, "selector", &selector);
  state_field(io, "selector_reg", &selector_reg, 1, {0, 0xFF});
  state_field(io, "lubomir", &lubomir);
  // Picks which 2 KB of the CP-500 ROM copy are seen.
  state_field(io, "m_a11_flipflop", &m_a11_flipflop, 1, {0, 1});
  state_field(io, "megamem", &megamem);
  state_field(io, "megamem_addr", &megamem_addr, 1, {0, 0xC000});
  state_field(io, "megamem_base", &megamem_base, 1, {0, MEMORY_SIZE - 0x4000});
  state_field(io, "eg3200", &eg3200, 1, {0, 0xFF});
  state_field(io, "genie3s", &genie3s, 1, {0, 0x1FF});
  state_field(io, "system_byte", &system_byte, 1, {0, 0xFF});
  // How far the ROM image reached: only the CP-500's has the flip-flop.
  state_field(io, "rom_image_end", &rom_image_end, 1, {0, CP500_ROM_SIZE}, {4, 0});
}

void lowercase_fields(state_io& io) {
  state_field(io, "lowercase", &lowercase);
}

}  // namespace

const state_section trs_mem_state = {"memory", mem_fields, nullptr, mem_refresh_map};
const state_section trs_lowercase_state = {"lowercase", lowercase_fields, nullptr, nullptr};
