#include "storage/trs_mkdisk.h"

#include "trs.h"

int trs_create_blank_jv1(const char*) { return -1; }
int trs_create_blank_jv3(const char*) { return -1; }
int trs_create_blank_dmk(const char*, int, int, int, int) { return -1; }
int trs_create_blank_hard(const char*, int, int, int, int) {
  error("hard disk creation not available");
  return -1;
}
void trs_write_protect(int, int) {}
