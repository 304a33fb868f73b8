#include "platform/wake_signal.h"

// The part every system shares; each system's file hears its own announcement.
void WakeSignal::onPrepareForSleep(bool sleeping) {
  if (!sleeping) {
    Q_EMIT woke();
  }
}
