#include "platform/motion_preference.h"

#import <AppKit/AppKit.h>

bool desktopWantsReducedMotion() {
  return [[NSWorkspace sharedWorkspace] accessibilityDisplayShouldReduceMotion] == YES;
}
