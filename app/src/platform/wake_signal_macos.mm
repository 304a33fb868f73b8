#include "platform/wake_signal.h"

#import <AppKit/AppKit.h>

#include <QPointer>

// The did-wake notification is posted only on the workspace's own notification centre,
// never on the default one.
struct WakeSignal::Registration {
  CFTypeRef observer = nullptr;  // retained here, released on removal
};

WakeSignal::WakeSignal(QObject* parent)
    : QObject(parent), registration_(std::make_unique<Registration>()) {
  QPointer<WakeSignal> watcher(this);
  NSNotificationCenter* centre = [[NSWorkspace sharedWorkspace] notificationCenter];
  id observer = [centre addObserverForName:NSWorkspaceDidWakeNotification
                                    object:nil
                                     queue:[NSOperationQueue mainQueue]
                                usingBlock:^(NSNotification* /*notification*/) {
                                  if (watcher) {
                                    Q_EMIT watcher->woke();
                                  }
                                }];
  registration_->observer = CFBridgingRetain(observer);
  listening_ = observer != nil;
}

WakeSignal::~WakeSignal() {
  if (registration_->observer) {
    id observer = CFBridgingRelease(registration_->observer);
    [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer];
  }
}
