#pragma once

// A bare X server (Xvfb without a window manager) lacks the window-manager atoms that the
// framework only looks up; without them its first window is refused. Creates them, if there is a
// display at all. Call before the first window.
void prepareBareXServer();
