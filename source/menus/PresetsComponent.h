#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>

#include "MenuButtonLookAndFeel.h"
#include "PageSwitcherButtonLookAndFeel.h"
#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"
#include "editor/StandardButton.h"
#include "processor/Presets.h"

class CairnV1AudioProcessor;

// The preset browser: two tabs of presets in the right half, load, create, import and the preset
// folder; the dimmed left half closes it when pressed.
class PresetsComponent : public juce::Component
{
public:
    // The rows: a plate in the row's own colour, darkened on hover and press, and a faint
    // separator under uncoloured rows.
    class PresetLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        PresetLookAndFeel() = default;
        ~PresetLookAndFeel() override = default;
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted, bool isDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;

        ColourPalette palette;
        Dimensions dimensions;
    };

    // A row that ignores its release while the list is being dragged, so a scroll is no choice.
    class IgnoreDragButton : public StandardButton
    {
    public:
        IgnoreDragButton();
        ~IgnoreDragButton() override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        bool isDragged = false;
        ColourPalette palette;
        Dimensions dimensions;
    };

    class PresetListComponent : public juce::Component
    {
    public:
        explicit PresetListComponent (std::function<void (Presets::Preset)> onPresetChosen);
        ~PresetListComponent() override;
        void resized() override;

        void setPresets (const juce::Array<Presets::Preset>& presets);
        void clear();
        void unselectAll();

        std::function<void (Presets::Preset)> onPresetChosen;
        juce::OwnedArray<IgnoreDragButton> rows;
        PresetLookAndFeel presetLook;
        int contentHeight = 0;
        ColourPalette palette;
        Dimensions dimensions;
    };

    explicit PresetsComponent (CairnV1AudioProcessor& processor);
    ~PresetsComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void open();
    void showStandardPresetElements();
    void selectPresetForLoading (Presets::Preset preset);

    static juce::Colour selectedRowColour();

    CairnV1AudioProcessor& processor;
    PresetListComponent userList;
    juce::Viewport userViewport;
    StandardButton userTab;
    PageSwitcherButtonLookAndFeel userTabLook;
    PresetListComponent stockList;
    juce::Viewport stockViewport;
    StandardButton stockTab;
    PageSwitcherButtonLookAndFeel stockTabLook;
    juce::Label headingLabel;
    StandardButton loadButton, loadEraseButton, createButton;
    juce::TextEditor nameEditor;
    StandardButton saveButton, cancelButton, openFolderButton, importButton;
    MenuButtonLookAndFeel menuButtonLook;
    std::optional<juce::String> selectedName, selectedXml;
    const PresetListComponent* selectedFrom = nullptr; // the list whose row holds the selection
    juce::String selectedRefusal; // why the selected preset's file was not read, if it was not
    ColourPalette palette;
    Dimensions dimensions;

    // One line at the top of the column when a save or a load did not happen; empty otherwise.
    juce::String message;

private:
    void showTab (bool user);
    void select (const PresetListComponent& list, Presets::Preset preset);
    bool selectionIsShown() const;
    void offerLoadForShownSelection();
    void load (bool eraseLoops);
    void enterCreateMode();
    void save();

    bool userTabShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComponent)
};
