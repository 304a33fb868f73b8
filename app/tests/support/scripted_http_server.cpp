#include "support/scripted_http_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    qFatal("cannot listen on 127.0.0.1");
  }
  // The same port on ::1 where the machine has it: a standard /etc/hosts gives
  // "localhost" both addresses, and a peer that dials the name may try ::1 first.
  serverV6_.listen(QHostAddress::LocalHostIPv6, server_.serverPort());
  for (QTcpServer* server : {&server_, &serverV6_}) {
    connect(server, &QTcpServer::newConnection, this, [this, server] {
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        serve(socket);
      }
    });
  }
}

QString ScriptedHttpServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

ScriptedHttpServer::Answer ScriptedHttpServer::redirect(int status, const QByteArray& location) {
  Answer answer;
  answer.status = status;
  answer.headers.append({QByteArrayLiteral("Location"), location});
  return answer;
}

ScriptedHttpServer::Answer ScriptedHttpServer::respond(int status, QByteArray body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

ScriptedHttpServer::Answer ScriptedHttpServer::silence() {
  Answer answer;
  answer.kind = Answer::Kind::silence;
  return answer;
}

void ScriptedHttpServer::serve(QTcpSocket* socket) {
  socket->setParent(this);
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
    buffer->append(socket->readAll());
    for (;;) {
      const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
      if (headEnd < 0) {
        return;
      }
      Received request;
      const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
      const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
      request.method = requestLine.value(0);
      request.target = requestLine.value(1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
          request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (buffer->size() < headEnd + 4 + length) {
        return;
      }
      request.body = buffer->mid(headEnd + 4, length);
      buffer->remove(0, headEnd + 4 + length);
      received_.append(request);

      const Answer answer = script_(request);
      if (answer.kind == Answer::Kind::silence) {
        return;
      }
      if (answer.kind == Answer::Kind::close) {
        socket->disconnectFromHost();
        return;
      }
      QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
      for (const auto& [name, value] : answer.headers) {
        response += name + ": " + value + "\r\n";
      }
      if (answer.status != 204) {
        response += "Content-Type: " + answer.contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
      }
      response += "\r\n";
      if (answer.status != 204) {
        response += answer.body;
      }
      if (answer.delayMs > 0) {
        QTimer::singleShot(answer.delayMs, socket, [socket, response] { socket->write(response); });
      } else {
        socket->write(response);
      }
    }
  });
}
