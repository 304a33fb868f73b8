#pragma once

#include "platform/system_proxy.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QLockFile>
#include <QString>

#include <memory>
#include <optional>

// What the client keeps on disk for as long as the system proxy is its own: which setter
// changed it and the user's settings from before. Its presence is the sign that the
// system proxy is ours; whoever finds it after the client is gone (the guard at once, the
// next start otherwise) puts the user's settings back from it.
struct ProxyRecord {
  // Tells this record from any later one: a guard puts back and removes only the record it
  // was started for, never a new client's. Empty in the records of older clients.
  QString id;
  QString setter;        // SystemProxy::name() of the setter that took the snapshot
  QJsonObject snapshot;  // that setter's snapshot()
  // The settings found already pointed at the engine, a leftover of our own: there is
  // nothing of the user's to restore, so putting back means switching the proxy off.
  bool cleanOnly = false;
};

// Where the record lives: the client's private data folder.
QString defaultProxyRecordPath();

// Nothing when there is no record. A record that cannot be read is still a sign that
// the proxy is ours, so it comes back as one that only cleans.
std::optional<ProxyRecord> readProxyRecord(const QString& path);

// Written whole or not at all, readable by the user alone. Raises AppError.
void writeProxyRecord(const QString& path, const ProxyRecord& record);

void removeProxyRecord(const QString& path);

// A new, unique record id.
QString newProxyRecordId();

// The lock the guard holds around reading, restoring and removing a record, and the client
// around taking a snapshot and writing it, and around putting it back: a guard still
// restoring after a crash and a new client never work on the settings at once. A lock left
// by a process that died is taken over.
std::unique_ptr<QLockFile> proxyRecordLock(const QString& recordPath);

// Puts the record's settings back with the setter that took them: `inUse` when it was
// that one, otherwise a setter of that name made for the purpose (whose tools must still be
// there). A record of a setter this system does not have is never handed to another: it
// is reported (AppError) and stays for a system that has it. Only a record that could not
// be read, which names no setter, is cleaned with `inUse`.
QCoro::Task<> putBackProxyRecord(ProxyRecord record, SystemProxy& inUse);
