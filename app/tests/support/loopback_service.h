#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

// The real engine with its proxy port running and the shipped templates decrypted, as the
// client has them once it has started. `clientAddress` as for RealEngine::start.
void startEngineWithTemplates(const std::function<QString(const QString&)>& clientAddress = {});

// A server description as the backend hands it out for an area: trojan on host:port,
// shadowsocks on host:gptPort.
QJsonObject serviceAt(const QString& host, int port, int gptPort,
                      const QString& secret = QStringLiteral("s"));

// One whose servers would be on this machine (trojan on 18443, shadowsocks on 18388).
QJsonObject loopbackService();

// The backend stand-in's configuration that hands `service` out for every area.
QJsonObject backendServing(const QJsonObject& service);
