#include "core/main.h"

#include <cstdlib>

#include "trs.h"

int trs_model = 1;

void trs_reset(int poweron) {
  (void)poweron;
}

void trs_exit(int confirm) {
  (void)confirm;
  std::exit(0);
}

void trs_sdl_cleanup() {}

int trs_main(int argc, char** argv) {
  (void)argc;
  set_program_name(argv[0]);
  return 0;
}
