#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

// The desktop's file choosers and launches. Everything that opens a dialog or hands a file to the
// system goes through here, so tests can answer a chooser or record a launch without a display.
class DesktopServices
{
public:
    struct ChooserRequest
    {
        juce::String title;
        juce::File initialLocation;
        juce::String pattern;
        int flags = 0; // juce::FileBrowserComponent flags
    };

    // The chosen files, empty when the user cancelled.
    using ChooserCompletion = std::function<void (const juce::Array<juce::File>&)>;
    using ChooserHandler = std::function<void (const ChooserRequest&, ChooserCompletion)>;
    using LaunchHandler = std::function<bool (const juce::File&)>;
    using AddressHandler = std::function<bool (const juce::URL&)>;

    // Opens a native chooser without blocking and keeps it in holder, replacing an earlier one.
    // The completion runs on the message thread when the dialog closes, and never once holder has
    // let go of this chooser (its owner was destroyed or opened another one).
    static void launchChooser (std::shared_ptr<juce::FileChooser>& holder, const ChooserRequest& request,
                               ChooserCompletion completion);

    // Opens a file or folder with the system's default handler.
    static bool openWithDefaultHandler (const juce::File& file);
    // Opens a web address in the default browser.
    static bool openAddress (const juce::URL& address);

    // Test seams: while a handler is set, choosers and launches go to it instead of the desktop.
    static void setChooserHandlerForTesting (ChooserHandler handler);
    static void setLaunchHandlerForTesting (LaunchHandler handler);
    static void setAddressHandlerForTesting (AddressHandler handler);
};
