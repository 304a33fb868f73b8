#pragma once

#include "engine/engine_traffic.h"

#include <QtGlobal>

#include <optional>

// This session's traffic as the engine counts it. The engine's totals run from its own
// start, across every session of the run, so a session keeps where they stood when it
// began and shows what has been added since.
struct SessionTraffic {
  quint64 upRate = 0;  // bytes per second, as the engine read them over its last second
  quint64 downRate = 0;
  quint64 upTotal = 0;  // bytes since the session began
  quint64 downTotal = 0;
  // The engine's totals when the session began; none before its first reading.
  std::optional<EngineTraffic> start;

  // Takes a reading of the engine's figures. Without a start yet, the reading is the
  // start; totals below the start (an engine started anew) begin the session again.
  void take(const EngineTraffic& reading);
};
