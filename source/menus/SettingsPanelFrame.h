#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "SettingsCatalogue.h"

class CairnV1AudioProcessor;
class StandardButton;
class StandardImageButton;
class StandardKnob;

// What both settings panels build and paint alike around their entries: the heading, the pages
// turned by two arrows, the Presets entry on the first page, the dimmed half and the column with
// the version and link lines, and how each part of an entry goes onto a page.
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

// One entry's parts in a panel; a part the entry does not have there is null.
struct EntryWidgets
{
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::Label* label = nullptr;
    juce::Label* help = nullptr;
    StandardButton* toggle = nullptr;
    StandardKnob* knob = nullptr; // the fade pair's seconds knob
    std::unique_ptr<Attachment>* attachment = nullptr;
    StandardKnob* percentageKnob = nullptr; // the fade pair's
    std::unique_ptr<Attachment>* percentageAttachment = nullptr;
    juce::Label* unitsLabel = nullptr; // "Time units" before the fade toggle
};

struct KnobLooks
{
    juce::LookAndFeel& seconds;
    juce::LookAndFeel& percentage;
    juce::LookAndFeel& frequency;

    juce::LookAndFeel& operator[] (SettingsCatalogue::KnobLook look) const;
};

// Puts the parts of the entries onto the pages, as one panel gives them: each part is set up, made
// visible and added to its page.
struct EntryParts
{
    const ColourPalette& palette;
    juce::LookAndFeel* toggleLook; // null: the toggles keep the look they inherit
    juce::AudioProcessorValueTreeState& state;
    juce::Component& popupParent;

    void label (juce::Label& label, const juce::String& text, juce::Component& page) const;
    void help (juce::Label& label, const juce::String& text, juce::Component& page) const;
    // The toggle's first text; the panel's paint rewrites it.
    void toggle (StandardButton& toggle, const juce::String& text, std::function<void()> action, juce::Component& page) const;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
        knob (StandardKnob& knob, juce::LookAndFeel& look, const juce::String& parameterId, juce::Component& page) const;

    // Builds one entry of the catalogue on its page of this panel, in the panel's wording: the label,
    // then the control and the help text (the large panel puts the control first, the compact one
    // the help text). A toggle without an action of the catalogue's gets ownToggleAction.
    void entry (const SettingsCatalogue::EntryRow& row, const EntryWidgets& parts, SettingsCatalogue::Wording wording,
                juce::Component* pages, const KnobLooks& looks, CairnV1AudioProcessor& processor,
                std::function<void()> ownToggleAction) const;
};

// A press left of the column closes the panel.
bool pressClosesPanel (const juce::MouseEvent& event, const Dimensions& dimensions);

// Where paintFrame draws its lines, in the panel's units, and their font.
juce::Font frameTextFont();
juce::Rectangle<int> versionArea (const Dimensions& dimensions);
juce::Rectangle<int> linkStatusArea (const Dimensions& dimensions);
juce::Rectangle<int> noticeArea (const Dimensions& dimensions);

// The dimmed half, the column, the version and link lines, and the notice line when there is one.
void paintFrame (juce::Graphics& g, const Dimensions& dimensions, const ColourPalette& palette,
                 CairnV1AudioProcessor& processor, const juce::String& notice);
} // namespace SettingsPanelFrame
