#pragma once

#include <sys/types.h>

// The hosted windows need an X display: the framework's LV2 host cannot even create its editor
// without one, and a VST3 view is only attached to a window that is on screen. When the process
// has no display, this starts a private Xvfb (the server picks a free display number itself) and
// points DISPLAY at it for the rest of the process; without Xvfb nothing changes. Create it before
// the framework's first window code runs.
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

private:
    pid_t server = -1;
};
