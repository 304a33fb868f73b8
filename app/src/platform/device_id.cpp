/*
 * Returns QSysInfo::machineUniqueId as UTF-8 text, empty when none exists.
 */
#include "platform/device_id.h"

#include <QSysInfo>

QString machineIdentifier() { return QString::fromUtf8(QSysInfo::machineUniqueId()); }
