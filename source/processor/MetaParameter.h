#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cmath>
#include <limits>

// A host parameter that tells the host a change may move other parameters too.
template <typename ParameterKind>
class MetaParameter : public ParameterKind
{
public:
    using ParameterKind::ParameterKind;
    ~MetaParameter() override = default;

    bool isMetaParameter() const override { return true; }
};

// A continuous one that keeps its previous value when a host sets one that is no number: the
// plug-in wrappers pass host values through unclamped, and a jump to the default would be heard.
class FiniteFloatParameter : public MetaParameter<juce::AudioParameterFloat>
{
public:
    using MetaParameter::MetaParameter;

protected:
    void valueChanged (float newValue) override
    {
        if (std::isfinite (newValue))
        {
            lastFinite.store (newValue, std::memory_order_relaxed);
            return;
        }

        auto& asParameter = static_cast<juce::AudioProcessorParameter&> (*this);
        auto previous = lastFinite.load (std::memory_order_relaxed);
        if (! std::isfinite (previous))
            previous = convertFrom0to1 (asParameter.getDefaultValue());

        // Through the base class: the framework's own setter is private to the float parameter.
        asParameter.setValue (convertTo0to1 (previous));
    }

private:
    std::atomic<float> lastFinite { std::numeric_limits<float>::quiet_NaN() };
};
