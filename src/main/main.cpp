// The program's only entry point, for the windowed application and the
// command-line tool alike.
#include "main/commands.h"

int main(int argc, char** argv) { return cli::run(argc, argv); }
