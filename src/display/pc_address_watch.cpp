// The "This PC:" line kept up to date from GetAdaptersAddresses.
#include "display/pc_address_watch.h"

#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "display/pc_addresses.h"
#include "display/window.h"

namespace {

HANDLE g_changeNotification = nullptr;  // UI thread only

// IfType values of the IANA ifType table, as Windows reports them.
constexpr DWORD kIfTypeEthernet = 6;
constexpr DWORD kIfTypeLoopback = 24;
constexpr DWORD kIfTypeWifi = 71;

AdapterKind KindOf(DWORD ifType)
{
    switch (ifType) {
    case kIfTypeEthernet: return AdapterKind::Ethernet;
    case kIfTypeWifi: return AdapterKind::WiFi;
    case kIfTypeLoopback: return AdapterKind::Loopback;
    default: return AdapterKind::Other;
    }
}

std::vector<AdapterAddress> ListAdapterAddresses()
{
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                            GAA_FLAG_SKIP_FRIENDLY_NAME | GAA_FLAG_INCLUDE_GATEWAYS;
    // 15 KB is what Microsoft suggests to start with; grow it if the list is longer.
    std::vector<unsigned char> buffer(15 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<AdapterAddress> found;
    if (result != NO_ERROR) {
        return found;  // ERROR_NO_DATA too: no adapter with an IPv4 address
    }
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) {
                continue;
            }
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
            found.push_back({ntohl(ipv4->sin_addr.s_addr), KindOf(adapter->IfType),
                             adapter->OperStatus == IfOperStatusUp, adapter->FirstGatewayAddress != nullptr});
        }
    }
    return found;
}

// Runs on a thread of the system's: only hands the news to the UI thread.
void WINAPI OnIpInterfaceChange(void* context, MIB_IPINTERFACE_ROW* /*row*/, MIB_NOTIFICATION_TYPE /*type*/)
{
    PostMessageA(static_cast<HWND>(context), kPcAddressesChangedMessage, 0, 0);
}

}  // namespace

void RefreshPcAddresses(HWND hWnd)
{
    const std::vector<AdapterAddress> adapters = ListAdapterAddresses();
    std::string line = PcAddressLine(LikeliestAddresses(adapters));
    if (line != g_pcAddressText) {
        g_pcAddressText.swap(line);
        InvalidateRect(hWnd, nullptr, FALSE);
    }
}

void StartPcAddressWatch(HWND hWnd)
{
    RefreshPcAddresses(hWnd);
    // The timer also covers what the notification misses (a gateway that
    // comes later) and systems where it cannot be had.
    SetTimer(hWnd, kPcAddressTimerId, kPcAddressRefreshMs, nullptr);
    if (NotifyIpInterfaceChange(AF_INET, OnIpInterfaceChange, hWnd, FALSE, &g_changeNotification) != NO_ERROR) {
        g_changeNotification = nullptr;
    }
}

void StopPcAddressWatch(HWND hWnd)
{
    KillTimer(hWnd, kPcAddressTimerId);
    if (g_changeNotification != nullptr) {
        // Returns once no callback runs any more.
        CancelMibChangeNotify2(g_changeNotification);
        g_changeNotification = nullptr;
    }
}
