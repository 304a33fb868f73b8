#pragma once

#include <QString>

#include <memory>

// The guard program as the client runs it: in a session of its own and not as the
// client's child, so that nothing the client does on its way out (a QProcess destroyed, a
// Ctrl-C to the terminal's process group) can stop it in the middle of a restore. The
// client keeps one end of a socket whose other end is the guard's input: a goodbye on it
// lets the guard go, its closing (the client gone, however it went) sets the guard to
// work. The guard ends by itself either way.
class ProxyGuardProcess {
 public:
  // Starts `program recordPath recordId`; null, with a warning, when it cannot be run.
  static std::unique_ptr<ProxyGuardProcess> start(const QString& program, const QString& recordPath,
                                                  const QString& recordId);

  ProxyGuardProcess(const ProxyGuardProcess&) = delete;
  ProxyGuardProcess& operator=(const ProxyGuardProcess&) = delete;
  // Closes the client's end without a goodbye: a guard still watching restores the record.
  ~ProxyGuardProcess();

  // Whether the guard still listens (it has not ended).
  [[nodiscard]] bool watching() const;

  // The goodbye: the guard ends without touching anything.
  void release();

 private:
  explicit ProxyGuardProcess(int socket) : socket_(socket) {}

  int socket_;
};
