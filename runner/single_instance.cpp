#include "single_instance.h"

#include <QLocalSocket>

#include <unistd.h>

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent), name_(QStringLiteral("orvan-%1").arg(::getuid())) {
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

bool SingleInstance::handOverToRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(1000)) {
    return false;
  }
  socket.write("show\n");
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::listen() {
  if (server_.listen(name_)) {
    return true;
  }
  // A socket left by a client that crashed: nobody answered on it, so it can go.
  QLocalServer::removeServer(name_);
  return server_.listen(name_);
}
