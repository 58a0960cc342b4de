#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "processor/PluginProcessor.h"

namespace
{
bool sameScale (double a, double b)
{
    if (std::isinf (a) || std::isinf (b))
        return a == b;
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

// A stored scale outside the five sizes' range (or one the reader could not read, which arrives as
// 0) would give an empty window that never snaps, or one of gigabytes: it opens at the nearest end.
double usableScale (double stored)
{
    if (! (stored >= CairnV1AudioProcessorEditor::scales.front()))
        return CairnV1AudioProcessorEditor::scales.front();
    if (stored > CairnV1AudioProcessorEditor::scales.back())
        return CairnV1AudioProcessorEditor::scales.back();
    return stored;
}
} // namespace

CairnV1AudioProcessorEditor::CairnV1AudioProcessorEditor (CairnV1AudioProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      parameterState (&owner.parameterState),
      processor (owner),
      mainPanel (owner, owner.parameterState)
{
    startTimer (83);

    const auto scale = usableScale (processor.windowScale.load());
    setBounds (getX(), getY(), (int) (dimensions.width * scale), (int) (dimensions.height * scale));

    constrainer.setSizeLimits (dimensions.width / 2, dimensions.height / 2, dimensions.width * 2, dimensions.height * 2);
    constrainer.setFixedAspectRatio ((double) dimensions.width / (double) dimensions.height);

    cornerResizer.setLookAndFeel (&cornerLookAndFeel);
    addAndMakeVisible (cornerResizer);
    cornerResizer.toFront (false);

    addAndMakeVisible (mainPanel);
    mainPanel.toBehind (&cornerResizer);

    // None of our buttons or knobs takes the keyboard focus, and a panel that closes hands it to its
    // parent: the framework then climbs on to the first component of the host's window that takes
    // it (the Standalone's "Settings..." button, where Return opens the device dialog). The editor
    // takes it instead, and passes on every key but Tab.
    setWantsKeyboardFocus (true);
}

CairnV1AudioProcessorEditor::~CairnV1AudioProcessorEditor()
{
    stopTimer();
    cornerResizer.setLookAndFeel (nullptr);
}

juce::String CairnV1AudioProcessorEditor::scaleText (double scale)
{
    // Whole scales keep one decimal: "1.0", "2.0".
    const auto text = juce::String (scale);
    return text.containsChar ('.') ? text : text + ".0";
}

void CairnV1AudioProcessorEditor::paint (juce::Graphics&)
{
}

void CairnV1AudioProcessorEditor::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto width = (float) dimensions.width;
    const auto height = (float) dimensions.height;

    // The nearest scale by width; a candidate also has to be nearer by height than the best width.
    auto best = (float) scales.front();
    auto bestDiff = std::abs (w - best * width);
    for (size_t i = 1; i < scales.size(); ++i)
    {
        const auto k = (float) scales[i];
        if (bestDiff > std::abs (w - k * width) && bestDiff > std::abs (h - k * height))
        {
            best = k;
            bestDiff = std::abs (w - k * width);
        }
    }

    const auto targetWidth = (int) ((float) dimensions.width * best);
    const auto targetHeight = (int) ((float) dimensions.height * best);

    if (getWidth() != targetWidth || getHeight() != targetHeight)
    {
        // The call of resized() that this brings about lays the panel out and stores the scale.
        setBounds (getX(), getY(), targetWidth, targetHeight);
    }
    else
    {
        const auto f = juce::jmin (w / (float) dimensions.designWidth, h / (float) dimensions.designHeight);
        const auto large = (float) dimensions.designWidth * f > 500.0f;
        mainPanel.largeLayout = large;

        // An open settings panel is swapped for the other layout's own.
        auto& shown = large ? static_cast<juce::Component&> (mainPanel.overflowMenu)
                            : static_cast<juce::Component&> (mainPanel.miniOverflowMenu);
        auto& other = large ? static_cast<juce::Component&> (mainPanel.miniOverflowMenu)
                            : static_cast<juce::Component&> (mainPanel.overflowMenu);
        if (other.isVisible())
        {
            other.setVisible (false);
            shown.setVisible (true);
            shown.toFront (true); // with the keyboard focus, as the gear opens it, so Escape reaches it
        }

        mainPanel.setTransform (panelTransform.scaled (f));
        mainPanel.resized();

        // A drag can end exactly on one of the five sizes (the grip's limits are two of them): the
        // scale shown then is stored too, not only one that had to be snapped to.
        const auto oldScale = processor.windowScale.load();
        processor.windowScale = (double) best;
        if (! sameScale (oldScale, (double) best))
            storeScale (oldScale, (double) best);
    }

    const auto grip = dimensions.margin / 2;
    cornerResizer.setBounds (getWidth() - grip, getHeight() - grip, grip, grip);
}

void CairnV1AudioProcessorEditor::storeScale (double oldScale, double newScale)
{
    if (sameScale (oldScale, newScale))
        return;

    auto& files = processor.fileManager;
    auto config = files.getUserDataConfig();
    if (config == nullptr)
        return;

    for (auto* child = config->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (files.windowSizeKey))
            config->removeChildElement (child, true);
        child = next;
    }
    config->createNewChildElement (files.windowSizeKey)->setAttribute (files.valueAttributeName, scaleText (newScale));
    files.writeUserDataConfig (config.get());
}

bool CairnV1AudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::tabKey)
        return false;

    // Tab, used by no part of ours, would move the focus on into the host's window (and an open
    // panel would no longer hear Escape). It moves among our own parts that take the focus, round
    // and round; with none, the focus stays where it is.
    const auto parts = juce::KeyboardFocusTraverser().getAllComponents (this);
    if (parts.empty())
        return true;

    const auto forwards = ! key.getModifiers().isShiftDown();
    const auto focused = std::find (parts.begin(), parts.end(), juce::Component::getCurrentlyFocusedComponent());
    auto* next = focused == parts.end() ? (forwards ? parts.front() : parts.back())
               : forwards              ? (std::next (focused) == parts.end() ? parts.front() : *std::next (focused))
                                       : (focused == parts.begin() ? parts.back() : *std::prev (focused));
    if (next->isShowing())
        next->grabKeyboardFocus();
    return true;
}

int CairnV1AudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    const auto& parameters = processor.getParameters();
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->getProperties().contains ("paramId"))
            continue;

        auto* parameter = parameterState->getParameter (c->getProperties()["paramId"].toString());
        if (parameter == nullptr)
            return -1;

        const auto index = parameters.indexOf (parameter);
        if (index >= 0)
            return index;
    }
    return -1;
}

void CairnV1AudioProcessorEditor::timerCallback()
{
    if (processor.isPrepared.load())
        mainPanel.repaint();
}
