// Process start-up glue between the POSIX entry point and the checker.
//
// POSIX only: there main() receives the arguments and must hand them over.
// Windows has no counterpart, since its command line is read again, whole,
// from the system (CommandLineArguments in process_env.h); the Windows build
// neither defines nor may call what is declared here.
#pragma once

#ifdef _WIN32
#error "process_start.h is POSIX-only: Windows reads its command line from the system"
#endif

// Keeps the arguments of main() for CommandLineArguments().
void RecordArguments(int argc, char** argv);
