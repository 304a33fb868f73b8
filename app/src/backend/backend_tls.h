#pragma once

#include <QSslConfiguration>

// TLS settings for everything the client fetches from the service (backend calls and
// template downloads): the system's trusted certificates, plus the CA in the PEM file
// named by ORVAN_EXTRA_CA_FILE, for a development backend with a CA of its own.
// Verification is never switched off.
QSslConfiguration backendTlsConfiguration();

class QNetworkRequest;
class QUrl;

// A request to the service at `url` with those TLS settings. Redirects are not followed:
// Qt would carry the request's headers (the bearer token) and, for 307/308, its body (a
// password) to wherever a host points, so a redirect counts as a failed host instead.
QNetworkRequest backendNetworkRequest(const QUrl& url);
