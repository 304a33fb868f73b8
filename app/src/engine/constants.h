#pragma once

#include "engine/write_once.h"

#include <QByteArray>
#include <QString>

// The engine's process-wide values. `homeDir` and `rustAddr` are set once by the start-up
// sequence; every later reader relies on them never changing.
class Constants {
 public:
  // The client only runs on desktops; kept so call sites read as the design does.
  static constexpr bool isDesktop = true;

  // The engine's home directory (the user's application-data folder for the client).
  static inline WriteOnce<QString> homeDir{"homeDir"};

  // The controller's address as the engine reports it ("127.0.0.1:<port>").
  static inline WriteOnce<QString> rustAddr{"rustAddr"};

  // The secret every controller call carries, made anew at every start.
  static inline WriteOnce<QByteArray> controllerSecret{"controllerSecret"};
};
