/*
 * Chains divisions through a volatile, so no step can be optimised away.
 */
#include "ControlKernel.h"

double controlKernel()
{
    volatile double x = 1.0;
    for (int i = 0; i < 2000; ++i)
        x = x * 1.0000001 + 0.5 / (x + 1.0);
    return x;
}
