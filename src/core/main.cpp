#include "core/main.h"

#include "trs.h"

int trs_model = 1;

int trs_main(int argc, char** argv) {
  (void)argc;
  set_program_name(argv[0]);
  return 0;
}
