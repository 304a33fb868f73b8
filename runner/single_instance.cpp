#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <utility>

namespace {

// The client holding the lock may only just have taken it and not be listening yet.
constexpr int handOverLimitMs = 5'000;
constexpr int handOverRetryMs = 50;

QString lockPath(const QString& name) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) {
    folder = QDir::tempPath();
  }
  return folder + u'/' + name + QStringLiteral(".lock");
}

}  // namespace

QString SingleInstance::defaultName() { return QStringLiteral("orvan-%1").arg(::getuid()); }

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), lock_(lockPath(name_)) {
  // Held for the client's whole life: only a client that died leaves it to be taken over.
  lock_.setStaleLockTime(0);
  // Only this user's processes may knock.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->readAll().startsWith("show")) {
          Q_EMIT showRequested();
        }
        socket->disconnectFromServer();
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

bool SingleInstance::claim() {
  if (lock_.tryLock(0)) {
    // The lock is ours, so a socket of that name is a crashed client's: nobody answers it.
    QLocalServer::removeServer(name_);
    server_.listen(name_);
    return true;
  }
  handOverToRunningInstance();
  return false;
}

bool SingleInstance::handOverToRunningInstance() {
  const QDeadlineTimer deadline(handOverLimitMs);
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(1000)) {
      socket.write("show\n");
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      return true;
    }
    if (deadline.hasExpired()) {
      return false;
    }
    QThread::msleep(handOverRetryMs);
  }
}
