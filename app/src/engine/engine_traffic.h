#pragma once

#include <QtGlobal>

// The engine's traffic figures, as its controller's GET /traffic gives them: bytes per
// second over the engine's last whole second, and bytes relayed since it started, each way.
struct EngineTraffic {
  quint64 upRate = 0;
  quint64 downRate = 0;
  quint64 uploadTotal = 0;
  quint64 downloadTotal = 0;
};
