#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <memory>

// SIGTERM, SIGINT and SIGHUP (a shutdown, a Ctrl+C in the terminal, a closed terminal)
// would otherwise end the process on the spot and leave the system proxy pointing at an
// engine that is gone, cutting the user off from the network until the next start. They
// are turned into an ordinary event on the loop, so the program can quit the way the
// tray's exit entry does.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 Q_SIGNALS:
  // Emitted once for the first signal; a second signal ends the process at once, so a
  // quit that hangs can still be interrupted.
  void terminationRequested();

 private:
  void received();

  std::array<int, 2> pipe_{-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  bool requested_ = false;
};
