/*
 * Turns a capture failure kind and its detail into a translated message for the user; CaptureError
 * passes that message to AppError and keeps the kind, so callers can branch on it.
 */
#include "platform/capture_device.h"

#include <QCoreApplication>

namespace {

QString textOf(CaptureError::Kind kind, const QString& detail) {
  switch (kind) {
    case CaptureError::Kind::helperMissing:
      return QCoreApplication::translate(
                 "Capture", "A part Orvan needs to capture all apps is not installed: %1")
          .arg(detail);
    case CaptureError::Kind::notAuthorized:
      return QCoreApplication::translate(
                 "Capture", "Orvan was not authorized to capture the traffic of all apps. %1")
          .arg(detail)
          .trimmed();
    case CaptureError::Kind::dismissed:
      return QCoreApplication::translate(
          "Capture", "The authorization was cancelled; the traffic of all apps is not captured.");
    case CaptureError::Kind::helperFailed:
      return QCoreApplication::translate("Capture",
                                         "Orvan could not capture the traffic of all apps: %1")
          .arg(detail);
    // This kind leaves the switch and falls through to the generic text below, as does any value
    // not listed.
    case CaptureError::Kind::unsupported:
      break;
  }
  return QCoreApplication::translate("Capture",
                                     "Capturing the traffic of all apps is not available here.");
}

}  // namespace

CaptureError::CaptureError(Kind kind, const QString& detail)
    : AppError(textOf(kind, detail)), kind_(kind) {}
