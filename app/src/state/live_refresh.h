#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

// While connected, the one timer that keeps the live figures current, once a second: the
// connected time, and this session's traffic read from the engine's controller. The home
// page shows both while the window is visible; the tray's tooltip shows the traffic
// whether or not it is, and costs no repaint of the window. With the window hidden and no
// tray icon nobody can see a figure, so the timer rests until the window is shown again.
// It exists only while connected: the state machine starts it on the switch to connected
// and ends it on the switch to disconnected, so nothing ticks while disconnected.
class LiveRefresh : public QObject {
  Q_OBJECT

 public:
  // Made on the application object, like the state machine's other timers, so it outlives
  // any page; a second start while one runs does nothing.
  static void start();
  // Ends it and forgets the session's figures.
  static void stop();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit LiveRefresh(QObject* parent);
  // Runs the timer while someone can see a figure, and rests it otherwise.
  void follow();
  QCoro::Task<> refresh();

  QTimer timer_;
  bool reading_ = false;  // a reading on its way is not asked for a second time
};

// A connect under way, from the click on until the toggle has done its part: while one
// lives the tray shows the connect as begun, although the state machine only takes over
// once the backend has answered and the engine is set up. It also begins the session's
// traffic where the engine's totals stand before the system proxy points at the engine.
class ConnectAttempt {
 public:
  ConnectAttempt();
  ~ConnectAttempt();
  ConnectAttempt(const ConnectAttempt&) = delete;
  ConnectAttempt& operator=(const ConnectAttempt&) = delete;
};
