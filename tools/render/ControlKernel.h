#pragma once

// A fixed piece of arithmetic, about as long as a busy block of the engine, timed beside it: on
// machines that stall virtual CPUs at random, its worst case shows how much of the engine's worst
// block is the machine's. The soak and the bench time the same one.
double controlKernel();
