#pragma once

// When the program was started as the child of a slow-lookup round, runs that round and returns its
// exit code; otherwise returns -1. Call it first in main, before any thread starts.
int runSlowLookupChildIfAsked (int argc, char** argv);
