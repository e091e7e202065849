// Unit tests for the "This PC:" line: which adapters' addresses are shown, in
// which order, and the line's text.
#include "display/pc_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

using K = AdapterKind;

}  // namespace

TEST(PcAddresses, LikeliestFirstAtMostThree)
{
    const uint32_t wifi = Ip(192, 168, 1, 23);
    const uint32_t lan = Ip(10, 0, 0, 5);
    const uint32_t hostOnly = Ip(192, 168, 56, 1);
    const uint32_t vpn = Ip(172, 16, 4, 2);
    const uint32_t other = Ip(192, 168, 137, 1);
    const uint32_t apipa = Ip(169, 254, 3, 4);
    struct Case {
        const char* name;
        std::vector<AdapterAddress> adapters;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"nothing at all", {}, {}},
        {"loopback only", {{Ip(127, 0, 0, 1), K::Loopback, true, false}}, {}},
        {"a 127/8 address on another kind of adapter is loopback too",
         {{Ip(127, 0, 0, 2), K::Other, true, false}}, {}},
        {"down adapters and 0.0.0.0 are left out",
         {{wifi, K::WiFi, false, true}, {0, K::Ethernet, true, true}}, {}},
        {"one Wi-Fi address", {{wifi, K::WiFi, true, true}}, {wifi}},
        {"Wi-Fi with a gateway before a host-only Ethernet listed first",
         {{hostOnly, K::Ethernet, true, false}, {wifi, K::WiFi, true, true}}, {wifi, hostOnly}},
        {"Wi-Fi and Ethernet with gateways keep the system's order",
         {{lan, K::Ethernet, true, true}, {wifi, K::WiFi, true, true}}, {lan, wifi}},
        {"another kind with a gateway (a VPN) after Wi-Fi, before a host-only network",
         {{hostOnly, K::Ethernet, true, false}, {vpn, K::Other, true, true}, {wifi, K::WiFi, true, true}},
         {wifi, vpn, hostOnly}},
        {"another kind without a gateway after Ethernet without one",
         {{other, K::Other, true, false}, {hostOnly, K::Ethernet, true, false}}, {hostOnly, other}},
        {"link-local last, even with a gateway",
         {{apipa, K::WiFi, true, true}, {other, K::Other, true, false}}, {other, apipa}},
        {"at most three: the likeliest",
         {{apipa, K::Ethernet, true, false},
          {other, K::Other, true, false},
          {hostOnly, K::Ethernet, true, false},
          {vpn, K::Other, true, true},
          {wifi, K::WiFi, true, true}},
         {wifi, vpn, hostOnly}},
        {"an address on two adapters is shown once",
         {{wifi, K::WiFi, true, true}, {wifi, K::Ethernet, true, true}, {lan, K::Ethernet, true, false}},
         {wifi, lan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LikeliestAddresses(c.adapters), c.expected);
    }
}

TEST(PcAddresses, LineText)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> addresses;
        std::string expected;
    };
    const Case cases[] = {
        {"none", {}, "This PC: no network found"},
        {"one", {Ip(192, 168, 1, 23)}, "This PC: 192.168.1.23:9595"},
        {"extremes of each byte", {Ip(255, 0, 10, 100)}, "This PC: 255.0.10.100:9595"},
        {"three, in the order given",
         {Ip(10, 0, 0, 5), Ip(192, 168, 1, 23), Ip(172, 16, 4, 2)},
         "This PC: 10.0.0.5:9595, 192.168.1.23:9595, 172.16.4.2:9595"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PcAddressLine(c.addresses), c.expected);
    }
}
