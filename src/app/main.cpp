/*
 * Passes the arguments to RunCommandLine and returns its result as exit code.
 */
#include "app/Commands.h"

int main(int argc, char** argv) { return Vesk::App::RunCommandLine(argc, argv); }
