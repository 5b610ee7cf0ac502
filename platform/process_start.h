// Process start-up glue between the platform's entry point and the checker.
#pragma once

// POSIX: keeps the arguments of main() for CommandLineArguments().
void RecordArguments(int argc, char** argv);
