#pragma once

#include <QObject>

#include <functional>

// Every way of quitting removes the system proxy first: the tray's exit, a signal, Cmd+Q
// and the Dock's Quit on macOS, QCoreApplication::quit from anywhere. A quit asked for
// while the proxy is open, or while a connect is under way (the system proxy may point at
// the engine before the connect has finished), is held back; a connect under way is
// waited for, the proxy is closed for good (awaited, so the setters that run child
// processes finish), and the quit is asked for again. After the event loop has ended it
// would be too late: those setters never finish there.
class QuitGuard : public QObject {
  Q_OBJECT

 public:
  // Watches the application's quit requests for as long as it lives.
  explicit QuitGuard(QObject* parent = nullptr);
  ~QuitGuard() override;

  // Whether a quit is being held back while the proxy closes.
  [[nodiscard]] bool cleaning() const { return cleaning_; }

  // For a host that is asked whether the application may end and can answer later (macOS's
  // termination request at a logout): whether a quit now would have to wait, and the same
  // settling and putting back as a held quit, with `done` called at the end instead of a
  // quit. Answering "no" instead would cancel the user's logout.
  [[nodiscard]] static bool mustPutBack();
  static void putBackThen(std::function<void()> done);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cleanThenQuit();

  bool cleaning_ = false;
};
