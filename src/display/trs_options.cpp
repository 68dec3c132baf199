#include "display/trs_options.h"

char trs_config_file[TRS_PATH_MAX];
char trs_state_file[TRS_PATH_MAX];
char trs_cmd_file[TRS_PATH_MAX];
char trs_cass_dir[TRS_PATH_MAX] = ".";
char trs_disk_dir[TRS_PATH_MAX] = ".";
char trs_disk_set_dir[TRS_PATH_MAX] = ".";
char trs_hard_dir[TRS_PATH_MAX] = ".";
char trs_state_dir[TRS_PATH_MAX] = ".";
char romfile[TRS_PATH_MAX] = "level2.rom";
char romfile3[TRS_PATH_MAX] = "model3.rom";
char romfile4p[TRS_PATH_MAX] = "model4p.rom";
int debugger;
int disksizes[8] = {5, 5, 5, 5, 8, 8, 8, 8};
int stringy;
int trs_hd_boot;

void trs_parse_command_line(int, char**, int* debug) { *debug = debugger; }
int trs_load_config_file() { return -1; }
int trs_write_config_file(const char*) { return -1; }
void trs_disk_setsizes() {}
