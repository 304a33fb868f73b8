#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// The secret that locks the engine's controller to this client: a new one at every start,
// known only to this process and the engine. Never logged or shown.

// 32 bytes from the system's random source, as 64 lower-case hex digits.
QByteArray newControllerSecret();

// The secret for this run: the one in ORVAN_CONTROLLER_SECRET when it is set and usable
// (16 to 1024 visible ASCII characters), so a tool the user starts the client from (the
// demo's tour) can read the engine's connections too; otherwise a new one.
QByteArray controllerSecretForThisRun();

// The configuration text with `secret` added as its top-level key.
QByteArray withControllerSecret(QByteArray configuration, const QByteArray& secret);

// Hands the engine its start configuration: the base configuration at `basePath` with
// `secret` added. It goes through a file only the user can read, in the engine's home
// directory, which is gone again once the engine has read it. False when the base
// configuration cannot be read or the engine refuses it.
QCoro::Task<bool> setStartConfiguration(QString basePath, QByteArray secret);
