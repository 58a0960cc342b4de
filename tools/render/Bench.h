#pragma once

#include "RenderOptions.h"

// Measures the engine with every looper busy: real-time factor, per-block times and memory.
int runBench (const RenderOptions& options);
