// README.txt (packaging/README.txt.in) explains every text the status line
// can show, word for word as status_texts.h has it, and nothing the status
// line no longer shows.
#include "app/status_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The section of README.txt that lists the status texts.
constexpr char kSection[] = "What the status line says";

// {text: explanation} of each entry in the section: a line holding only the
// text in double quotes, then the indented lines under it.
std::map<std::string, std::string> StatusEntries(const std::string& path)
{
    std::ifstream file(path);
    std::map<std::string, std::string> entries;
    std::string line;
    bool inSection = false;
    std::string* current = nullptr;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const bool underline = !line.empty() && line.find_first_not_of('-') == std::string::npos;
        if (line.find(kSection) != std::string::npos) {
            inSection = true;
            continue;
        }
        if (!inSection || underline) {
            continue;
        }
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
            current = &entries[line.substr(1, line.size() - 2)];
        } else if (line.rfind("    ", 0) == 0 && current != nullptr) {
            *current += line + "\n";
        } else if (!line.empty() && line[0] != ' ') {
            // The next section's heading.
            if (current != nullptr || !entries.empty()) {
                break;
            }
        }
    }
    return entries;
}

TEST(StatusTexts, EveryStatusTextTheReceiverCanShowIsExplainedInReadmeTxt)
{
    const auto entries = StatusEntries(README_TXT_IN);
    ASSERT_FALSE(entries.empty()) << "no \"" << kSection << "\" section with quoted texts in " << README_TXT_IN;

    const std::string genericCannotListen = std::string(kCannotListenPrefix) + "N" + kCannotListenSuffix;
    const std::vector<std::string> shown = {
        kInitialStatusText,  kConnectedWiredText, kConnectedWifiText,    kPairedWiredText,
        kPairedWifiText,     kPortInUseText,      CannotListenText(10013), genericCannotListen,
    };
    for (const std::string& text : shown) {
        const auto entry = entries.find(text);
        if (entry == entries.end()) {
            ADD_FAILURE() << "README.txt does not explain \"" << text << "\"";
            continue;
        }
        // A sentence or two of what it means and what to do, not a bare heading.
        EXPECT_GE(entry->second.size(), 80u) << text;
    }
    for (const auto& [text, explanation] : entries) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end())
            << "README.txt explains \"" << text << "\", which the status line never shows";
    }

    // The port that cannot be had says how to see Windows' reserved ranges.
    const auto accessDenied = entries.find(CannotListenText(10013));
    ASSERT_NE(accessDenied, entries.end());
    EXPECT_NE(accessDenied->second.find("netsh int ipv4 show excludedportrange protocol=tcp"), std::string::npos);
}

} // namespace
