#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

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

// An int or choice parameter that keeps its value when a host sets one that is no number. Its
// conversions go through this range, which takes such a value for the current one, whether it comes
// normalised (from 0..1) or in the parameter's own units (snapped on its way to 0..1, as the LV2
// wrapper converts every host value): the framework would store the range's minimum (a looper count
// of 3 would become 1 and fade out two loopers), and no other value is ever stored, not even for a
// moment. An infinite value is a number past one end of the range and is clamped to that end.
template <typename SteppedKind>
class SteppedParameterKeepingValue : public MetaParameter<SteppedKind>
{
    static_assert (std::is_same_v<SteppedKind, juce::AudioParameterInt> || std::is_same_v<SteppedKind, juce::AudioParameterChoice>);

public:
    using MetaParameter<SteppedKind>::MetaParameter;

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return keepingRange; }

private:
    const juce::NormalisableRange<float>& kindRange() const { return SteppedKind::getNormalisableRange(); }

    float currentValue() const
    {
        if constexpr (std::is_same_v<SteppedKind, juce::AudioParameterChoice>)
            return (float) this->getIndex();
        else
            return (float) this->get();
    }

    juce::NormalisableRange<float> makeKeepingRange() const
    {
        const auto& kind = kindRange();
        juce::NormalisableRange<float> keeping {
            kind.start, kind.end,
            [this] (float, float, float proportion) { return std::isfinite (proportion) ? kindRange().convertFrom0to1 (proportion) : currentValue(); },
            [this] (float, float, float plain) { return kindRange().convertTo0to1 (plain); },
            [this] (float, float, float plain) { return std::isnan (plain) ? currentValue() : kindRange().snapToLegalValue (plain); }
        };
        keeping.interval = kind.interval;
        return keeping;
    }

    const juce::NormalisableRange<float> keepingRange { makeKeepingRange() };
};

// A bool parameter that keeps its value when a host sets one that is no number. The framework stores
// the host's value as it comes (read as off) and converts nothing on the way, so the previous value is
// put back at once, as for the continuous ones.
class BoolParameterKeepingValue : public MetaParameter<juce::AudioParameterBool>
{
public:
    using MetaParameter::MetaParameter;

protected:
    void valueChanged (bool) override
    {
        auto& asParameter = static_cast<juce::AudioProcessorParameter&> (*this);
        const auto stored = asParameter.getValue();
        if (std::isfinite (stored))
        {
            lastFinite.store (stored, std::memory_order_relaxed);
            return;
        }

        auto previous = lastFinite.load (std::memory_order_relaxed);
        if (! std::isfinite (previous))
            previous = asParameter.getDefaultValue();
        asParameter.setValue (previous);
    }

private:
    std::atomic<float> lastFinite { std::numeric_limits<float>::quiet_NaN() };
};
