/*
 * Sends file choosers, file launches and web addresses to the desktop, or to a handler while one
 * is set. The handlers are process-wide function-local statics, and an empty one selects the
 * desktop. For a chooser, the caller's holder also decides whether the answer is still delivered.
 */
#include "DesktopServices.h"

namespace
{
// Set and used on the message thread only.
DesktopServices::ChooserHandler& chooserHandler()
{
    static DesktopServices::ChooserHandler handler;
    return handler;
}

DesktopServices::LaunchHandler& launchHandler()
{
    static DesktopServices::LaunchHandler handler;
    return handler;
}

DesktopServices::AddressHandler& addressHandler()
{
    static DesktopServices::AddressHandler handler;
    return handler;
}
} // namespace

void DesktopServices::launchChooser (std::shared_ptr<juce::FileChooser>& holder, const ChooserRequest& request,
                                     ChooserCompletion completion)
{
    const auto& handler = chooserHandler();

    // A stand-in chooser is never shown, so it need not look for the desktop's dialog programs.
    holder = std::make_shared<juce::FileChooser> (request.title, request.initialLocation, request.pattern,
                                                  handler == nullptr, false, nullptr);

    if (handler == nullptr)
    {
        // The framework drops the callback when the chooser is destroyed before it closes.
        holder->launchAsync (request.flags, [completion = std::move (completion)] (const juce::FileChooser& chooser)
                             { completion (chooser.getResults()); });
        return;
    }

    // The handler may keep its callback and answer later, so the callback holds the chooser
    // weakly; a shared pointer would keep it alive after its owner let go. If holder has moved on
    // to a second chooser, the first one's lock() gives null and its results are dropped.
    std::weak_ptr<juce::FileChooser> chooser = holder;
    handler (request, [chooser, completion = std::move (completion)] (const juce::Array<juce::File>& results)
             {
                 if (chooser.lock() != nullptr)
                     completion (results);
             });
}

bool DesktopServices::openWithDefaultHandler (const juce::File& file)
{
    if (const auto& handler = launchHandler())
        return handler (file);
    return file.startAsProcess();
}

// Passing an empty handler brings the native chooser back; the other two setters work the same
// way.
void DesktopServices::setChooserHandlerForTesting (ChooserHandler handler)
{
    chooserHandler() = std::move (handler);
}

void DesktopServices::setLaunchHandlerForTesting (LaunchHandler handler)
{
    launchHandler() = std::move (handler);
}

bool DesktopServices::openAddress (const juce::URL& address)
{
    if (const auto& handler = addressHandler())
        return handler (address);
    return address.launchInDefaultBrowser();
}

void DesktopServices::setAddressHandlerForTesting (AddressHandler handler)
{
    addressHandler() = std::move (handler);
}
