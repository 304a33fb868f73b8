#pragma once

#include "app/app_error.h"

#include <QCoroTask>
#include <QString>

#include <memory>

// Capturing the traffic of every application: a TUN device (utun on macOS) whose routes
// take all of the system's traffic, opened by a small privileged program of ours and
// handed to the client as a descriptor the engine reads packets from. The privileged side
// takes one fixed request and nothing from the client but that; everything it sets
// belongs to the device, so the capture ends, routes and DNS included, when the client
// lets go of it, however the client ends. docs/capture.md has the whole design.

// What the capture's device is, as the privileged side set it up.
struct CaptureDevice {
  QString name;       // "orvan0"
  QString ipv4;       // the device's own address with prefix, "198.18.0.1/30"
  QString ipv6;       // "fd6f:7276:616e::1/64"; empty where the system has IPv6 off
  QString dnsServer;  // the address the engine answers DNS on, "198.18.0.2"
  int mtu = 0;
  // Whether the system's resolver was pointed at dnsServer for every name; when not,
  // dnsNote says why (systemd-resolved not running, its refusal).
  bool dnsSet = false;
  QString dnsNote;
};

// An open capture. The descriptor stays the capture's: whoever reads packets from it
// borrows it. Destroying the capture closes the device and the line to the privileged
// side, which ends the capture.
class Capture {
 public:
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  virtual ~Capture() = default;

  [[nodiscard]] virtual int descriptor() const = 0;
  [[nodiscard]] virtual const CaptureDevice& device() const = 0;
};

// Why no capture was opened, with the text to show the user (in their language).
class CaptureError : public AppError {
 public:
  enum class Kind {
    helperMissing,  // the privileged program, or what starts it (pkexec), is not installed
    notAuthorized,  // the system refused the authorization
    dismissed,      // the user closed the authorization dialog
    helperFailed,   // it ran, and could not make the device (detail says why)
    unsupported,    // no capture on this system yet
  };

  CaptureError(Kind kind, const QString& detail);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Opens captures; one implementation per OS.
class CaptureOpener {
 public:
  CaptureOpener() = default;
  CaptureOpener(const CaptureOpener&) = delete;
  CaptureOpener& operator=(const CaptureOpener&) = delete;
  virtual ~CaptureOpener() = default;

  // Asks the privileged side for the device (the system may ask the user to authorize
  // it first). Raises CaptureError.
  virtual QCoro::Task<std::unique_ptr<Capture>> openCapture() = 0;
};

// The opener of this system: on Linux the installed orvan-capture-helper, run directly
// when the client is root and through pkexec otherwise.
std::unique_ptr<CaptureOpener> createCaptureOpener();
