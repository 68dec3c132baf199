// The Zilog Z80 (first stage: register file, reset, state section).
#include "core/z80.h"

#include "state/trs_state_save.h"

z80_state_struct z80_state;
int trs_continuous = 0;
std::uint64_t last_t_count = 0;
std::uint64_t z80_instructions = 0;
z80_port_in_func z80_port_in_hook = nullptr;
z80_port_out_func z80_port_out_hook = nullptr;

int z80_run(int continuous) {
  trs_continuous = continuous;
  return 0;
}

void z80_reset() {
  z80_state.pc.word = 0;
  z80_state.sp.word = 0xFFFF;
  z80_state.af.word = 0xFFFF;
  z80_state.i = 0;
  z80_state.r = 0;
  z80_state.r7 = 0;
  z80_state.iff1 = 0;
  z80_state.iff2 = 0;
  z80_state.interrupt_mode = 0;
  z80_state.irq = 0;
  z80_state.nmi = 0;
  z80_state.sched = 0;
}

void trs_z80_save(FILE* file) { (void)file; }
void trs_z80_load(FILE* file) { (void)file; }

void do_add_flags(int, int, int) {}
void do_sub_flags(int, int, int) {}
void do_add_word_flags(int, int, int) {}
void do_adc_byte(int) {}
void do_sbc_byte(int) {}
void do_adc_word(int) {}
void do_sbc_word(int) {}
void do_cp(int) {}
void do_flags_inc_byte(int) {}
void do_flags_dec_byte(int) {}
int rlc_byte(int v) { return v; }
int rrc_byte(int v) { return v; }
int rl_byte(int v) { return v; }
int rr_byte(int v) { return v; }
int sla_byte(int v) { return v; }
int sra_byte(int v) { return v; }
int srl_byte(int v) { return v; }
