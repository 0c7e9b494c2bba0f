// tvginst's command line. A run takes no arguments; --help and --version print and exit without
// touching the product, and anything else is refused, so that a mistyped option never starts an
// update as root.
#pragma once

// For a process started with arguments (argc > 1): prints the usage or the version on standard
// output (status 0), or the usage on standard error for anything else (status 2). Never runs.
int oqfHandleArguments(int argc, char** argv);
