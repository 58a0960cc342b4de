#include "support/IsolatedTestMain.h"

int main (int argc, char** argv)
{
    return runIsolatedTests (argc, argv);
}
