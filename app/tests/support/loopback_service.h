#pragma once

#include <QJsonObject>

// The real engine with its proxy port running and the shipped templates decrypted, as the
// client has them once it has started.
void startEngineWithTemplates();

// A server description whose servers would be on this machine (trojan on 18443,
// shadowsocks on 18388), as the backend hands it out for an area.
QJsonObject loopbackService();
