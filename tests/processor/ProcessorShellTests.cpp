#include <gtest/gtest.h>
#include "processor/PluginProcessor.h"

TEST (ProcessorShell, ConstructsAndDestroysWithoutPreparation)
{
    CairnV1AudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tessary");
}
