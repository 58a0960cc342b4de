#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

class CairnV1AudioProcessor;
class StandardButton;
class StandardImageButton;

// What both settings panels build and paint alike around their entries: the heading, the pages
// turned by two arrows, the Presets entry on the first page, the dimmed half and the column with
// the version and link lines, and how a label or a help text goes onto a page.
namespace SettingsPanelFrame
{
// A panel's own parts, by reference.
struct Parts
{
    juce::Component& panel;
    juce::Label& heading;
    StandardImageButton& previousPageButton;
    StandardImageButton& nextPageButton;
    juce::Image& previousArrowImage;
    juce::Image& nextArrowImage;
    juce::Component* pages;
    int numPages;
    int& currentPage;
    StandardButton& presetsButton;
    juce::LookAndFeel& presetsLook;
    const ColourPalette& palette;
};

// Sets up the heading, the arrows (which turn the page through setPage, stopping at the first and
// the last), the pages with the first one shown, and the Presets entry, which hides the panel and
// then runs openPresets.
void setUp (const Parts& parts, std::function<void (int)> setPage, std::function<void()> openPresets);

// Shows the page (a page outside the panel's is ignored) and enables each arrow that leads on.
void showPage (const Parts& parts, int page);

void addLabel (juce::Label& label, const juce::String& text, juce::Component& page, const ColourPalette& palette);
void addHelp (juce::Label& label, const juce::String& text, juce::Component& page, const ColourPalette& palette);

// A press left of the column closes the panel.
bool pressClosesPanel (const juce::MouseEvent& event, const Dimensions& dimensions);

// The dimmed half, the column, the version and link lines, and the notice line when there is one.
void paintFrame (juce::Graphics& g, const Dimensions& dimensions, const ColourPalette& palette,
                 CairnV1AudioProcessor& processor, const juce::String& notice);
} // namespace SettingsPanelFrame
