#pragma once

#include <sys/types.h>
#include <string>

// What the helper checks about its caller and keeps of its privileges. It runs as root
// (through pkexec, or started by a client that is root itself) and believes nothing it
// did not check.

// Resets what the caller may have handed down and the helper does not use: every
// descriptor but the three standard ones (a closed standard descriptor is opened on
// /dev/null, so nothing written to it lands in a file opened later), the environment
// (after reading pkexec's PKEXEC_UID), the umask, the working directory, core dumps.
// Returns the caller's user as pkexec named it, or -1 when pkexec did not start us.
long resetInheritance();

// Why the standard input is not the socket the client must give: an AF_UNIX SOCK_SEQPACKET
// socket pair made by the helper's own parent, whose user is `callerUid` (pkexec's
// caller), or root without pkexec. Empty when it is.
std::string refusalOfCaller(long callerUid);

// Keeps CAP_NET_ADMIN alone (effective and permitted), takes every other capability out of
// the bounding set, and allows no new privileges.
void keepOnlyNetworkAdmin();

// Drops the last capability: the helper only waits from here on.
void dropAllCapabilities();
