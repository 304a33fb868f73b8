#include "dock_reopen.h"

#import <AppKit/AppKit.h>

#include <utility>

@interface OrvanAppDelegate : NSObject <NSApplicationDelegate> {
  std::function<void()> reopen_;
}
- (instancetype)initWithReopen:(std::function<void()>)reopen;
@end

@implementation OrvanAppDelegate

- (instancetype)initWithReopen:(std::function<void()>)reopen {
  if ((self = [super init])) {
    reopen_ = std::move(reopen);
  }
  return self;
}

// Hiding or closing the last window leaves the client running in the menu bar.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  return NO;
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)app hasVisibleWindows:(BOOL)visible {
  if (visible) {
    return YES;
  }
  // The window is shown through Qt (which makes it key and brings it to the front); making
  // every NSWindow visible here would also uncover the hidden windows Qt keeps for menus
  // and popups, behind its back.
  if (reopen_) {
    reopen_();
  }
  [app activateIgnoringOtherApps:YES];
  return YES;
}

@end

void installDockReopenHandler(std::function<void()> reopen) {
  NSApplication* application = [NSApplication sharedApplication];
  // Lives as long as the process; Qt retains it too when it takes it as the delegate to
  // pass messages on to.
  OrvanAppDelegate* delegate = [[OrvanAppDelegate alloc] initWithReopen:std::move(reopen)];
  [application setDelegate:delegate];
}
