// Every text the status line can show, in one place, so that what the user
// reads and what README.txt explains can be checked against each other. Pure.
#pragma once

#include <string>

inline constexpr char kInitialStatusText[] = "Waiting for device connection (Wired USB or Wi-Fi)...";
inline constexpr char kConnectedWiredText[] = "Device Connected over Wired USB Cable!";
inline constexpr char kConnectedWifiText[] = "Device Connected over Wi-Fi Network!";
inline constexpr char kPairedWiredText[] = "Paired & Ready! Device: iPhone/iPad (Wired USB)";
inline constexpr char kPairedWifiText[] = "Paired & Ready! Device: Mobile (Wi-Fi)";
// The listener could not be set up and is tried again every few seconds.
inline constexpr char kPortInUseText[] = "Port 9595 is in use by another program. Retrying...";
inline constexpr char kCannotListenPrefix[] = "Cannot listen on port 9595 (error ";
inline constexpr char kCannotListenSuffix[] = "). Retrying...";

// "Cannot listen on port 9595 (error N). Retrying...", N the Windows Sockets error.
inline std::string CannotListenText(int error)
{
    return kCannotListenPrefix + std::to_string(error) + kCannotListenSuffix;
}
