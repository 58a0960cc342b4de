// The main panel's layout: the same bounds in both layouts; only the label font and the two looks
// that choose their own text size follow largeLayout.
#include "ResizableComponent.h"

void ResizableComponent::resized()
{
    const auto& d = dimensions;

    const auto titleX = (d.bottomBarHeight - d.titleHeight) / 2;
    titleLabel.setBounds (titleX, d.height - d.titleHeight - titleX, d.width / 2, d.titleHeight);
    titleLabel.setFont (d.titleFont.withExtraKerningFactor (-0.01f));

    const auto labelFont = juce::Font ((float) (largeLayout ? d.smallTextHeight : d.textHeight), juce::Font::plain);
    // As high as the larger of the two fonts, so a descender is never clipped; the same in both layouts.
    const auto labelHeight = d.textHeight;
    const auto placeColumn = [&] (int x, std::initializer_list<std::pair<juce::Label*, std::initializer_list<juce::Component*>>> rows)
    {
        auto y = d.firstRowY;
        for (const auto& [label, knobs] : rows)
        {
            label->setBounds (x, y + d.knobSize, d.knobSize, labelHeight);
            label->setFont (labelFont);
            for (auto* knob : knobs)
                knob->setBounds (x, y, d.knobSize, d.knobSize);
            y += d.secondRowY - d.firstRowY;
        }
    };

    placeColumn (d.margin, { { &thresholdLabel, { &thresholdKnob } },
                             { &looperSizeLabel, { &looperSizeKnob, &looperSizeSyncedKnob, &macroLooperSizeKnob, &macroLooperSizeSyncedKnob } },
                             { &jitterLabel, { &jitterKnob } } });
    placeColumn (d.rightColumnX, { { &holdLabel, { &holdKnob, &macroHoldKnob } },
                                   { &dryLabel, { &dryKnob } },
                                   { &wetLabel, { &wetKnob } } });

    // The centre row below the looper display.
    const auto third = (d.displayWidth - d.displayRowHeight) / 3;
    const auto rowY = d.displayY + d.displayHeight - d.displayRowHeight - 6;
    const auto rowHeight = d.displayRowHeight + 4;
    pitchRoller.setBounds (d.displayX + 8, rowY, third, rowHeight);
    pitchLookAndFeel.largeLayout = largeLayout;
    reverseButton.setBounds (d.displayX + third + 12, rowY, third, rowHeight);
    buttonLookAndFeel.largeLayout = largeLayout;
    looperCountRoller.setBounds (d.displayX + 2 * third + 16, rowY, third, rowHeight);

    // The performance row in its place while the performance page shows.
    const auto buttonY = d.displayY + d.displayHeight - 36;
    auto x = d.displayX + 2;
    for (auto* button : performanceButtonsInRowOrder())
    {
        button->setBounds (x, buttonY, 60, 60);
        x += 64;
    }

    settingsButton.setBounds (getWidth() - 36, 0, 36, 36);

    for (auto* panel : { static_cast<juce::Component*> (&overflowMenu), static_cast<juce::Component*> (&miniOverflowMenu),
                         static_cast<juce::Component*> (&presetsComponent) })
        panel->setBounds (0, 0, d.width, d.height);
}
