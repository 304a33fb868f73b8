#pragma once

#include <functional>

// A click on the Dock icon (or opening the application again) while its window is hidden
// must bring the window back; closing the window only hides it, so the Dock is one of the
// two ways back, the tray being the other. Qt reports such a reopen only as an ordinary
// activation, which also happens when the menu of the tray icon opens, so the runner takes
// AppKit's own reopen message. Must be called before the QApplication exists: Qt keeps the
// application delegate it finds then and passes the reopen message on to it. `reopen` runs
// only when no window of the application is visible. Does nothing outside macOS.
void installDockReopenHandler(std::function<void()> reopen);
