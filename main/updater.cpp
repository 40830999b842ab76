/*
 * Passes the command line to updaterMain and returns its result.
 */
#include "main/UpdaterMain.h"

int main(int argc, char** argv) { return updaterMain(argc, argv); }
