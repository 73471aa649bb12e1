/*
 * Hands the command line to cli::run and returns its status.
 */
#include "main/program.h"

int main(int argc, char **argv) { return cli::run(argc, argv); }
