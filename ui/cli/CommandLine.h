#pragma once

// The program without its window: wirelark listen, send and find, for
// scripts and test rigs. They need no display and never write the settings.
namespace CommandLine {

// Whether the arguments ask for the command line rather than the window:
// a command, --help or --version first.
bool Wants(int argc, char** argv);

// Runs the command; gives the process exit status.
int Run(int argc, char** argv);

}  // namespace CommandLine
