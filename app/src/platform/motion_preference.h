#pragma once

// Whether the desktop asks applications to keep still: GNOME's
// org.gnome.desktop.interface enable-animations set to false, macOS's "Reduce motion".
// False where the desktop says nothing (no such setting installed).
[[nodiscard]] bool desktopWantsReducedMotion();
