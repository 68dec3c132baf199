#include "storage/trs_hard.h"

#include "trs.h"

// No controller yet: a guest sees an empty bus.
int trs_hard_init(int poweron) {
  (void)poweron;
  return 0;
}

int trs_hard_attach(int drive, const char* diskname) {
  (void)drive;
  (void)diskname;
  error("hard disk images are not available");
  return -1;
}

void trs_hard_remove(int drive) {
  (void)drive;
}

const char* trs_hard_getfilename(int unit) {
  (void)unit;
  return "";
}

int trs_hard_getwriteprotect(int unit) {
  (void)unit;
  return 0;
}

int trs_hard_in(int port) {
  (void)port;
  return 0xFF;
}

void trs_hard_out(int port, int value) {
  (void)port;
  (void)value;
}
