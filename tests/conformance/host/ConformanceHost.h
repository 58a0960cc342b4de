#pragma once

// What the host checks do over and over: prepare an instance, find and set parameters by the names
// the host shows, feed it noise and bursts, and look at what comes out.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <map>

namespace conformance
{
inline constexpr std::array<double, 6> sampleRates { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// As a host prepares: tells the instance the rate and block size, then prepares it.
void prepare (juce::AudioProcessor& instance, double sampleRate, int blockSize);

// Channels of the buffer the host hands over: the larger of the input and output counts.
int channelsOf (const juce::AudioProcessor& instance);

// The parameter shown under this name, or null.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& name);

// Sets a parameter by name to a value in its own units, as host automation sends it.
void setPlain (juce::AudioProcessor& instance, const juce::String& name, float plain);

// Short phrases on five loopers, fast fades, jitter, skips, a finite hold and a pitch: every path of
// the audio block runs within a second of bursts.
void configureBusyEngine (juce::AudioProcessor& instance);

// Input that makes the plug-in work: quiet noise with loud bursts of noise and tone that cross
// the threshold a few times a second.
class TestSignal
{
public:
    TestSignal (double sampleRate, juce::int64 seed) : rate (sampleRate), random (seed) {}

    // Writes the next numSamples into every channel of the buffer.
    void fill (juce::AudioBuffer<float>& buffer, int numSamples);

private:
    double rate;
    juce::Random random;
    juce::int64 position = 0;
};

// Counts samples that no host wants to see: NaN, infinity, and subnormal numbers.
struct OutputInspector
{
    juce::int64 nonFinite = 0;
    juce::int64 subnormal = 0;
    juce::int64 samples = 0;
    float peak = 0.0f;

    void inspect (const juce::AudioBuffer<float>& buffer, int numSamples);
    bool clean() const { return nonFinite == 0 && subnormal == 0; }
};

// Processes one block of numSamples held at the start of buffer, as a host does: a buffer whose
// size is exactly the block.
void processBlock (juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer, int numSamples);

// The saved state as bytes.
juce::MemoryBlock saveState (juce::AudioProcessor& instance);

// The parameters' values by ID, as the plug-in saves them in its own state bytes (a host's save
// unwrapped to the plug-in's part).
std::map<juce::String, float> savedParameterValues (const juce::MemoryBlock& pluginState);

// Whether this process can open windows (an X display is set).
bool hasDisplay();

// The editor as a host shows it: created, and with a display put into a window of the host's on
// the desktop, where a hosted VST3 view is attached to its window. The editor goes first, then the
// window, as hosts close them.
struct ShownEditor
{
    explicit ShownEditor (juce::AudioProcessor& instance);
    ~ShownEditor();

    juce::AudioProcessorEditor* get() const { return editor.get(); }

    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace conformance
