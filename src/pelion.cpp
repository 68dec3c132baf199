// Program entry: the start-up sequence lives in the core library.
#include "core/main.h"

int main(int argc, char** argv) {
  return trs_main(argc, argv);
}
