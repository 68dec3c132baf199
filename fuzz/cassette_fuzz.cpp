// libFuzzer target: cassette playback over arbitrary tape files, the wav
// header check and reader, the cpt records and the debug text log.
//
// Input: byte 0 chooses the format (cpt, wav, debug or cas) and, in bit 2,
// a 1500-baud start through the Model III kick-off; byte 1 sets the steps
// of emulated time between two reads of the input port; the rest is the
// tape (an in-memory file). The input is read a few thousand times, the
// motor stopped and the device closed. Checked: playback never changes the
// tape, and the level read is one of the port's values. The messages about
// unusable wav files come by the thousand: run it with -close_fd_mask=2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/trs_interrupt.h"
#include "fuzz_files.h"
#include "storage/trs_cassette.h"
#include "trs.h"

namespace {

int tape_fd = -1;

std::vector<std::uint8_t> contents(int fd) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  if (!b.empty() && pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    std::abort();
  }
  return b;
}

constexpr std::uint32_t formats[] = {CPT_FORMAT, WAV_FORMAT, DEBUG_FORMAT, CAS_FORMAT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (tape_fd < 0) tape_fd = fuzz_files::create("tape");
  fuzz_files::fill(tape_fd, data + 2, size - 2);
  const std::vector<std::uint8_t> before = contents(tape_fd);

  trs_model = (data[0] & 4) ? 3 : 1;
  z80_state.clockMHz = 2.0f;
  trs_cancel_event();
  trs_interrupt_mask_write((data[0] & 4) ? 3 : 0);
  trs_cassette_insert(fuzz_files::path(tape_fd).c_str());
  trs_cassette_set_format(formats[data[0] & 3]);
  trs_cassette_motor(1);
  const std::uint64_t step = 1 + data[1] * 8u;
  if (data[0] & 4) {
    // The kick-off one second on, then the edges it schedules.
    for (int n = 0; n < 3000 && trs_event_scheduled() != nullptr; n++) {
      if (z80_state.sched > z80_state.t_count) z80_state.t_count = z80_state.sched;
      trs_do_event();
    }
  }
  for (int n = 0; n < 3000; n++) {
    z80_state.t_count += step;
    const int in = trs_cassette_in();
    if ((in & ~0x81) != 0) std::abort();
    if (trs_event_scheduled() != nullptr && z80_state.sched <= z80_state.t_count) trs_do_event();
  }
  trs_cassette_motor(0);
  trs_cancel_event();
  trs_cassette_remove();
  if (contents(tape_fd) != before) std::abort();
  return 0;
}
