#include "state/session_traffic.h"

void SessionTraffic::take(const EngineTraffic& reading) {
  if (!start || reading.uploadTotal < start->uploadTotal ||
      reading.downloadTotal < start->downloadTotal) {
    start = reading;
  }
  upRate = reading.upRate;
  downRate = reading.downRate;
  upTotal = reading.uploadTotal - start->uploadTotal;
  downTotal = reading.downloadTotal - start->downloadTotal;
}
