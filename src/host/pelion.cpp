// Program entry: the start-up sequence lives in the host library.
#include "host/trs_sdl_main.h"

int main(int argc, char** argv) {
  return trs_main(argc, argv);
}
