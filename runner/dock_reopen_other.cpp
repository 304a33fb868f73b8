#include "dock_reopen.h"

// Only macOS has a Dock; elsewhere a second start of the program shows the window.
void installDockReopenHandler(std::function<void()> /*reopen*/) {}
