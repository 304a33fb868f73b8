#pragma once

#include <QString>

#include <memory>

// Starting the client when the user logs in: an XDG autostart entry on Linux, a
// LaunchAgent on macOS. The entry's presence is the state; nothing else remembers it.
class LaunchAtLogin {
 public:
  LaunchAtLogin() = default;
  LaunchAtLogin(const LaunchAtLogin&) = delete;
  LaunchAtLogin& operator=(const LaunchAtLogin&) = delete;
  virtual ~LaunchAtLogin() = default;

  [[nodiscard]] virtual bool isEnabled() const = 0;
  // Both return whether the state now is the one asked for.
  virtual bool enable() = 0;
  virtual bool disable() = 0;
};

// The argument the entry starts the client with: it then starts in the tray, without
// showing its window.
inline constexpr const char* launchAtLoginArgument = "--background";

// appName names the entry ("orvan"); executablePath is what the entry starts, with the
// argument above.
std::unique_ptr<LaunchAtLogin> createLaunchAtLogin(const QString& appName,
                                                   const QString& executablePath);
