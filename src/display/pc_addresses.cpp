// The pairing screen's "This PC:" line: the choice of addresses and its text.
#include "display/pc_addresses.h"

#include <algorithm>

namespace {

constexpr char kPrefix[] = "This PC: ";
constexpr char kNoNetwork[] = "This PC: no network found";
constexpr char kPortSuffix[] = ":9595";

// An address in 127/8 counts as loopback whatever kind its adapter reports.
bool IsLoopback(const AdapterAddress& a)
{
    return a.kind == AdapterKind::Loopback || (a.ipv4 >> 24) == 127;
}

bool IsLinkLocal(uint32_t ipv4)
{
    // 169.254.x.y shifted right by 16 leaves 0xA9FE.
    return (ipv4 >> 16) == 0xA9FE;  // 169.254/16: no DHCP answered; rarely what a phone reaches
}

// Lower is likelier.
int Rank(const AdapterAddress& a)
{
    // Link-local is tested first, so a link-local Wi-Fi address with a gateway still ranks 4,
    // below every other.
    const bool usual = a.kind == AdapterKind::WiFi || a.kind == AdapterKind::Ethernet;
    if (IsLinkLocal(a.ipv4)) {
        return 4;
    }
    if (a.hasGateway) {
        return usual ? 0 : 1;
    }
    return usual ? 2 : 3;
}

std::string DottedQuad(uint32_t ipv4)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift != 0) {
            text += '.';
        }
    }
    return text;
}

}  // namespace

std::vector<uint32_t> LikeliestAddresses(std::span<const AdapterAddress> adapters)
{
    std::vector<const AdapterAddress*> usable;
    for (const AdapterAddress& a : adapters) {
        if (a.up && !IsLoopback(a) && a.ipv4 != 0) {
            usable.push_back(&a);
        }
    }
    // Stable, so equal ranks keep the order the adapters were listed in.
    std::stable_sort(usable.begin(), usable.end(),
                     [](const AdapterAddress* l, const AdapterAddress* r) { return Rank(*l) < Rank(*r); });
    std::vector<uint32_t> chosen;
    for (const AdapterAddress* a : usable) {
        // Counted after removing duplicates, so a repeated address does not use up one of the
        // three places.
        if (chosen.size() == kMaxShownAddresses) {
            break;
        }
        // An address on two adapters (a bridge and its member) is shown once.
        if (std::find(chosen.begin(), chosen.end(), a->ipv4) == chosen.end()) {
            chosen.push_back(a->ipv4);
        }
    }
    return chosen;
}

std::string PcAddressLine(std::span<const uint32_t> addresses)
{
    if (addresses.empty()) {
        return kNoNetwork;
    }
    std::string line = kPrefix;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i != 0) {
            line += ", ";
        }
        line += DottedQuad(addresses[i]) + kPortSuffix;
    }
    return line;
}
