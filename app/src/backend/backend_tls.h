#pragma once

#include <QSslConfiguration>

// TLS settings for everything the client fetches from the service (backend calls and
// template downloads): the system's trusted certificates, plus the CA in the PEM file
// named by ORVAN_EXTRA_CA_FILE, for a development backend with a CA of its own.
// Verification is never switched off.
QSslConfiguration backendTlsConfiguration();
