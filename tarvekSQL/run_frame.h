// The frame of one run: the command line, the order of the steps, and the exit status.
#pragma once

#include "tarvekSQL/run_arguments.h"

// Runs the whole tool on argc/argv (argv[0] is the program name). Returns the exit status: 0 after
// the closing line; -1 for a wrong argument count, a refused connection, or a stop of the transfer.
int runTarvek(int argc, char** argv);
