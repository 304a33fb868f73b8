#pragma once

#include <QString>

// This machine's identifier (QSysInfo::machineUniqueId: /etc/machine-id on Linux, the
// hardware UUID on macOS), or "" when the system has none.
QString machineIdentifier();
