#pragma once

#include <array>

// What the performance page's six buttons show for a state of the plug-in: which of them can be
// pressed, and how strong each icon is. An engaged function shows its icon opaque; a function
// that can be switched on shows it translucent.
struct PerformancePage
{
    enum Button { pitchUp, pitchDown, liveReverse, record, play, pause, numButtons };

    struct ButtonLook
    {
        bool followsState = false;   // the page enables and disables this button by the state
        bool enabled = true;
        float normalOpacity = 1.0f;
        float overOpacity = 1.0f;
        float downOpacity = 1.0f;
    };

    static std::array<ButtonLook, numButtons> looksFor (int semitones, bool paused, bool reverse, bool recording) noexcept;
};
