#pragma once

#include <QString>

// Hands a web address to the user's browser. Only http and https addresses with a host
// are handed over; anything else (file:, custom schemes, text that is not an address) is
// refused and false is returned, since the addresses come from the network.
bool openWebAddress(const QString& address);
