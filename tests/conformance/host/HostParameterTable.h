#pragma once

// The parameters as a host sees them: names, ranges, defaults and choice labels. Hosts keep
// automation and saved projects by these, so the table is written out here rather than taken
// from the plug-in's own code.

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

struct HostParameterRow
{
    enum class Kind { floating, integer, boolean, choice };

    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew;
    float defaultValue;   // in the parameter's own units (a choice's index, a bool's 0 or 1)
    bool automatable;
    std::vector<const char*> choices;

    // The normalised value a host sends for a value in the parameter's own units. An LV2 host
    // normalises linearly over the port's range, without the parameter's skew.
    float normalise (float plain, bool linear = false) const
    {
        const auto proportion = juce::jlimit (0.0f, 1.0f, (plain - start) / (end - start));
        return skew == 1.0f || linear ? proportion : std::pow (proportion, skew);
    }

    // The value in the parameter's own units for a normalised value, snapped as the plug-in snaps.
    float denormalise (float normalised, bool linear = false) const
    {
        auto proportion = juce::jlimit (0.0f, 1.0f, normalised);
        if (skew != 1.0f && ! linear && proportion > 0.0f)
            proportion = std::exp (std::log (proportion) / skew);
        auto value = start + (end - start) * proportion;
        if (interval > 0.0f)
            value = start + interval * std::round ((value - start) / interval);
        return juce::jlimit (start, end, value);
    }

    bool isDiscrete() const { return kind != Kind::floating; }
};

const std::vector<HostParameterRow>& hostParameterTable();
const HostParameterRow* findHostParameterRow (const juce::String& name);
