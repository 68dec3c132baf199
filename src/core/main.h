// Start-up, reset, run-loop glue and exit.
#pragma once

// The whole start-up sequence; never returns normally.
int trs_main(int argc, char** argv);
