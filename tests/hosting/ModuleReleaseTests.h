#pragma once

// When the program was started as the child of a module-release round, runs that round and returns
// its exit code; otherwise returns -1. Call it first in main, before any thread starts.
int runModuleReleaseChildIfAsked (int argc, char** argv);
