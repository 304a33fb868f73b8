#pragma once

#include <string>

// Points a link's DNS at the engine through systemd-resolved (D-Bus, system bus):
// SetLinkDNS, SetLinkDomains "~." (every name goes to this link) and SetLinkDefaultRoute.
// resolved forgets all three when the link goes away. Without resolved running nothing is
// done: the system's resolver then still asks its own servers, whose traffic the routes
// bring through the device all the same.
struct LinkDnsResult {
  bool set = false;
  std::string note;  // why not, when not set
};

LinkDnsResult pointLinkDnsAt(int linkIndex, const char* ipv4Server);
