#include "TandemCommon.h"

juce::String TandemCommon::toHexString (int value)
{
    return juce::String::toHexString (value & 0xFFFFFF).toUpperCase().paddedLeft ('0', 6);
}
