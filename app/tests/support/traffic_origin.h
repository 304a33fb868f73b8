#pragma once

#include "support/scripted_http_server.h"

#include <QString>
#include <QtGlobal>

// A loopback origin for traffic through the engine's proxy port (the templates route
// 127.0.0.0/8 directly): a GET of /bytes/<n> answers n bytes, a POST takes its body and
// answers "ok". Known amounts each way, so a test can tell what went up from what came down.
class TrafficOrigin {
 public:
  TrafficOrigin();

  // Posts `up` bytes, then fetches `down` bytes, both through the engine; true when both
  // arrived whole.
  bool exchange(quint64 up, quint64 down, quint16 proxyPort = 7890);

 private:
  ScriptedHttpServer server_;
};
