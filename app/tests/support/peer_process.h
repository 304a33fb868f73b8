#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A protocol peer (trojan, ss-server, openssl...) run as a child process for the length of
// a test; stopped when the object goes.
class PeerProcess {
 public:
  PeerProcess(const QString& program, const QStringList& arguments);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits until something accepts connections on 127.0.0.1:port; false after 10 s.
  bool waitForPort(quint16 port);

 private:
  std::unique_ptr<QProcess> process_;
};

// A loopback port that was free a moment ago.
quint16 freeLoopbackPort();

// Runs a command to its end; true when it exited with 0. Output goes to the test log on
// failure.
bool runCommand(const QString& program, const QStringList& arguments,
                const QString& workingDirectory = {}, QByteArray* output = nullptr);
