#pragma once

#include "platform/capture_device.h"

#include <QString>

#include <memory>

// How the client starts orvan-capture-helper on Linux.
struct CaptureHelperLaunch {
  QString helper;  // the helper's absolute path
  QString pkexec;  // pkexec's absolute path; empty to start the helper directly (as root)
};

// The installed helper (beside the program in a build tree, ../lib/orvan/ when installed),
// started through /usr/bin/pkexec unless the client runs as root.
CaptureHelperLaunch installedCaptureHelper();

std::unique_ptr<CaptureOpener> createHelperCaptureOpener(CaptureHelperLaunch launch);
