#include "platform/capture_device.h"

namespace {

// The launchd daemon that opens the utun device is designed (docs/capture.md) but not
// built yet: until it is, asking for a capture says so.
class UnsupportedCaptureOpener final : public CaptureOpener {
 public:
  QCoro::Task<std::unique_ptr<Capture>> openCapture() override {
    throw CaptureError(CaptureError::Kind::unsupported, QString());
    co_return nullptr;
  }
};

}  // namespace

std::unique_ptr<CaptureOpener> createCaptureOpener() {
  return std::make_unique<UnsupportedCaptureOpener>();
}
