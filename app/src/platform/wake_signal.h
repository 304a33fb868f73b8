#pragma once

#include <QObject>

#include <memory>

// The system woke from sleep. Tunnels opened before the sleep are usually dead by then
// (the server or a NAT on the way forgot them), though the sockets still look open: the
// client hears the wake to close them at once instead of leaving applications waiting on
// them. logind's PrepareForSleep(false) on Linux, NSWorkspace's did-wake on macOS.
class WakeSignal : public QObject {
  Q_OBJECT

 public:
  explicit WakeSignal(QObject* parent = nullptr);
  ~WakeSignal() override;

  // Whether the system's announcement can be heard at all (false without a bus to hear
  // it on).
  [[nodiscard]] bool listening() const { return listening_; }

 Q_SIGNALS:
  void woke();

 private Q_SLOTS:
  // logind's announcement: true before the sleep, false after it.
  void onPrepareForSleep(bool sleeping);

 private:
  // What the operating system needs kept to go on announcing (macOS: the observer).
  struct Registration;
  std::unique_ptr<Registration> registration_;
  bool listening_ = false;
};
