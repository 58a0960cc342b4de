#pragma once

// When the program was started as the child of an exit-after-preparation round, runs that round and
// returns its exit code (or exits itself); otherwise returns -1. Call it first in main, before any
// thread starts.
int runExitAfterPreparationChildIfAsked (int argc, char** argv);
