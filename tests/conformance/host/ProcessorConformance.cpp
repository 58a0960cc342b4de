// The host checks on the processor itself, as the plug-in formats' wrappers drive it.
#include "HostConformanceCheck.h"

#include "processor/PluginProcessor.h"

namespace
{
const ConformanceSubject& processorSubject()
{
    static const ConformanceSubject subject = []
    {
        ConformanceSubject s;
        s.name = "Processor";
        s.create = [] { return std::unique_ptr<juce::AudioProcessor> (new CairnV1AudioProcessor()); };
        return s;
    }();
    return subject;
}
} // namespace

TESSARY_HOST_CONFORMANCE_SUITE (HostConformanceProcessor, processorSubject())
