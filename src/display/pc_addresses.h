// The pairing screen's "This PC:" line: which of the PC's IPv4 addresses a
// phone on Wi-Fi most likely reaches, and the line's text. Pure; the platform
// side lists the adapters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class AdapterKind { Other, Ethernet, WiFi, Loopback };

// One IPv4 address of one adapter, in the order the system lists them.
struct AdapterAddress {
    uint32_t ipv4;    // a.b.c.d as a << 24 | b << 16 | c << 8 | d
    AdapterKind kind;
    bool up;          // the adapter passes traffic
    bool hasGateway;  // the adapter has a default gateway: the network the PC really uses
};

inline constexpr size_t kMaxShownAddresses = 3;

// The addresses worth showing, likeliest first, at most kMaxShownAddresses,
// each once: not down, not loopback, not 0.0.0.0. Wi-Fi and Ethernet with a
// gateway come first, then other adapters with a gateway, then Wi-Fi and
// Ethernet without (virtual machines' host-only networks), then the rest;
// link-local (169.254/16) addresses last. Ties keep the system's order.
std::vector<uint32_t> LikeliestAddresses(std::span<const AdapterAddress> adapters);

// "This PC: 192.168.1.23:9595", several joined by ", ", or
// "This PC: no network found" when there is none.
std::string PcAddressLine(std::span<const uint32_t> addresses);
