#pragma once

// The concrete proxy setters behind createSystemProxy(), and what the choice between them
// looks at. Only the setters this operating system has are declared.

#include "platform/system_proxy.h"

#include <QString>
#include <QtGlobal>

#include <memory>

std::unique_ptr<SystemProxy> createUnreachableSystemProxy();

#if defined(Q_OS_MACOS)
std::unique_ptr<SystemProxy> createMacSystemProxy();
#else
std::unique_ptr<SystemProxy> createGnomeSystemProxy();
std::unique_ptr<SystemProxy> createKdeSystemProxy();

// Whether GNOME's proxy schema is installed; opening a missing schema aborts the process,
// so nothing opens it without asking this first.
bool gnomeProxySchemaInstalled();

// The path of kwriteconfig6, else of kwriteconfig5, else "".
QString kdeConfigWriter();
#endif
