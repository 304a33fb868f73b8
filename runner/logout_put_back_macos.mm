#include "logout_put_back.h"

#import <AppKit/AppKit.h>
#include <objc/runtime.h>

#include <utility>

namespace {

using ShouldTerminate = NSApplicationTerminateReply (*)(id, SEL, NSApplication*);

// Lives as long as the process, like the delegate it is installed in.
struct TerminationHooks {
  std::function<bool()> mustPutBack;
  std::function<void(std::function<void()>)> putBack;
  ShouldTerminate qtAnswer = nullptr;
  bool answering = false;  // a "later" is out; AppKit waits for its reply
};

TerminationHooks& hooks() {
  static TerminationHooks instance;
  return instance;
}

}  // namespace

void answerTerminationAfterPutBack(std::function<bool()> mustPutBack,
                                   std::function<void(std::function<void()>)> putBack) {
  hooks().mustPutBack = std::move(mustPutBack);
  hooks().putBack = std::move(putBack);

  // Qt's application delegate answers the request; its answer is kept for every case
  // where nothing has to be put back, and replaced only while something has.
  id delegate = [NSApp delegate];
  if (delegate == nil) {
    return;
  }
  const SEL selector = @selector(applicationShouldTerminate:);
  IMP ours =
      imp_implementationWithBlock(^NSApplicationTerminateReply(id self, NSApplication* sender) {
        TerminationHooks& installed = hooks();
        if (installed.answering) {
          return NSTerminateLater;  // asked again while the first answer is still coming
        }
        if (installed.mustPutBack && installed.putBack && installed.mustPutBack()) {
          installed.answering = true;
          // AppKit runs the loop in its modal-panel mode until the reply; Qt's event dispatcher
          // serves the common modes, so the setters' child processes and timers go on.
          installed.putBack([] {
            hooks().answering = false;
            [NSApp replyToApplicationShouldTerminate:YES];
          });
          return NSTerminateLater;
        }
        if (installed.qtAnswer != nullptr) {
          return installed.qtAnswer(self, selector, sender);
        }
        return NSTerminateNow;
      });
  Class delegateClass = [delegate class];
  Method method = class_getInstanceMethod(delegateClass, selector);
  if (method != nullptr) {
    hooks().qtAnswer = reinterpret_cast<ShouldTerminate>(method_setImplementation(method, ours));
  } else {
    class_addMethod(delegateClass, selector, ours, "Q@:@");
  }
}
