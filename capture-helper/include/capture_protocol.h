#pragma once

// The one conversation between the client and orvan-capture-helper. Shared by both so
// neither can drift from the other; plain constants, no library.
//
// The client makes an AF_UNIX SOCK_SEQPACKET socket pair and starts the helper (through
// pkexec, or directly when the client is root) with no arguments and one end of the pair
// as its standard input. The helper refuses to speak on anything else: its standard input
// must be such a socket, made by its own parent process, whose user is the one pkexec
// names (PKEXEC_UID) or root when it runs without pkexec.
//
//   client -> helper   one message, exactly `request` below. Nothing else is ever read.
//   helper -> client   one message of at most `replyLimit` bytes, lines "key=value\n":
//
//     success                          failure
//     status=ok                        status=error
//     device=orvan0                    error=<one of the error words below>
//     ipv4=198.18.0.1/30               reason=<English text for the log>
//     ipv6=fd6f:7276:616e::1/64        (empty where IPv6 is switched off)
//     dns=198.18.0.2
//     mtu=1500
//     dns-set=yes | no
//     dns-note=<why not, when no>
//
//   On success the TUN device's descriptor rides on the reply (SCM_RIGHTS). The helper
//   then keeps none of it and only waits for the client's end to close, and exits.
//
// Exit statuses stay clear of pkexec's own (126 dismissed, 127 not authorized or failed).
namespace capture_protocol {

inline constexpr char request[] = "open-capture 1\n";
inline constexpr unsigned replyLimit = 1024;

// Addresses the helper gives the device. 198.18.0.0/15 is set aside for benchmarking
// (RFC 2544) and is routed nowhere; the /30 holds the device's own address and the
// engine's DNS server behind it. The IPv6 prefix is a unique local one (RFC 4193) whose
// global ID spells "orvan" in hex as far as it goes.
inline constexpr char deviceNamePattern[] = "orvan%d";
inline constexpr char ipv4Address[] = "198.18.0.1";
inline constexpr unsigned ipv4PrefixLength = 30;
inline constexpr char engineDnsAddress[] = "198.18.0.2";
inline constexpr char ipv6Address[] = "fd6f:7276:616e::1";
inline constexpr unsigned ipv6PrefixLength = 64;
inline constexpr unsigned mtu = 1500;

// error=... words.
inline constexpr char errorRefused[] = "refused";  // not the caller or request expected
inline constexpr char errorDevice[] = "device";    // no TUN device could be made
inline constexpr char errorNetwork[] = "network";  // address, link or route refused

// Exit statuses.
inline constexpr int exitDone = 0;     // capture handed over; the client has closed since
inline constexpr int exitFailed = 1;   // the request was taken but failed (reply says why)
inline constexpr int exitRefused = 2;  // wrong caller, arguments or request

}  // namespace capture_protocol
