#pragma once

// The connection state every screen and the tray show. Compared by identity, never stored.
enum class VpnState { connected, connecting, disconnected, disconnecting, error };
