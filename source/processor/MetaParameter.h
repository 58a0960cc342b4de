#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host parameter that tells the host a change may move other parameters too.
template <typename ParameterKind>
class MetaParameter : public ParameterKind
{
public:
    using ParameterKind::ParameterKind;
    ~MetaParameter() override = default;

    bool isMetaParameter() const override { return true; }
};
