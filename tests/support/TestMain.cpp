#include "link/LinkFilesChild.h"
#include "support/IsolatedTestMain.h"

int main (int argc, char** argv)
{
    if (const auto childResult = runLinkFilesChildIfAsked (argc, argv); childResult >= 0)
        return childResult;

    return runIsolatedTests (argc, argv);
}
