/*
 * Orvan proxy engine: the C interface.
 *
 * Every function copies its text argument before it returns, so the caller may free or
 * reuse its buffer right after the call. Texts are NUL-terminated UTF-8.
 * A result of 1 means success; any other value means failure.
 *
 * The engine runs on threads of its own; these calls only hand work to it and return
 * promptly. Calling them again is safe: a second StartRust or StartService keeps the
 * running controller or proxy listener and reports on it instead of starting another.
 *
 * Open-file limit: a proxy needs many descriptors (each connection holds up to six: its
 * two sockets and, while bytes move in the kernel, a pipe of two for each direction). So
 * the first of these calls raises the soft RLIMIT_NOFILE of the whole host process to its
 * hard limit (on macOS at most OPEN_MAX), and from then on any descriptor the process
 * opens, the host's own as well, may lie above 1024. A host that still calls select(),
 * whose fd_set holds only descriptors below FD_SETSIZE (1024), must either stop doing so
 * or set the environment variable ORVAN_ENGINE_KEEP_NOFILE_LIMIT=1 before that first
 * call: the engine then leaves the limit as it finds it. Either way the engine sizes the
 * number of proxy connections it serves at once from the limit in force, keeping a share
 * of it for the host, and turns away connections beyond that at once.
 */
#ifndef ORVAN_PROXYENGINE_H
#define ORVAN_PROXYENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PROXYENGINE_API __declspec(dllexport)
#else
#define PROXYENGINE_API __attribute__((visibility("default")))
#endif

/* The directory where the engine keeps its files (Country.mmdb is read from it). */
PROXYENGINE_API unsigned char SetHomeDir(const char* directory);

/* Loads the start configuration from a file; 1 when it was read and is valid. The file is
 * applied by StartService (or at once, when the service is already running). */
PROXYENGINE_API unsigned char SetConfig(const char* configPath);

/* Starts the HTTP controller on "127.0.0.1:<port>" (port 0 picks a free one) and returns
 * the address it listens on in the same "host:port" form. The text stays the engine's:
 * copy it, never free it. Never NULL: an empty text means the controller could not start
 * (the address is not a loopback address or the port cannot be bound). */
PROXYENGINE_API char* StartRust(const char* controllerAddress);

/* Starts the proxy service (the mixed HTTP/SOCKS5 port) with the active configuration.
 * Not 1 when there is no valid configuration or the port cannot be bound. */
PROXYENGINE_API unsigned char StartService(void);

/* 1 exactly when the file opens as a MaxMind DB whose records carry country codes. */
PROXYENGINE_API unsigned char VerifyMMDB(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ORVAN_PROXYENGINE_H */
