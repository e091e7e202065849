// Prints what Windows counts of the process that owns a top-level window found
// by its title: kernel handles, GDI and USER objects, memory. Soak runs read it
// to see that nothing piles up. A count the platform can't give is printed as
// "unavailable" with the error, never as a made-up zero.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <vector>

namespace {

void PrintCount(const char* name, bool ok, unsigned long long value, DWORD error)
{
    if (ok) {
        std::printf("%s=%llu\n", name, value);
    } else {
        std::printf("%s=unavailable (error %lu)\n", name, static_cast<unsigned long>(error));
    }
}

// The handle count as the process list reports it: the same number taken
// another way, for when GetProcessHandleCount is not implemented.
bool HandleCountFromProcessList(DWORD pid, ULONG* count)
{
    std::vector<unsigned char> buffer(1 << 20);
    ULONG needed = 0;
    NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                               static_cast<ULONG>(buffer.size()), &needed);
    if (status != 0 && needed > buffer.size()) {
        buffer.resize(needed + (1 << 16));
        status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &needed);
    }
    if (status != 0) {
        return false;
    }
    size_t offset = 0;
    for (;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId) == pid) {
            *count = entry->HandleCount;
            return true;
        }
        if (entry->NextEntryOffset == 0) {
            return false;
        }
        offset += entry->NextEntryOffset;
    }
}

// Wine keeps each process's GDI objects in a table that the process's PEB
// points at (GdiSharedHandleTable); an entry in use has a non-zero type. Read
// from outside, that is the GDI object count where GetGuiResources is a stub.
bool GdiObjectsFromSharedTable(HANDLE process, ULONG* count)
{
    struct Entry {  // GDI_HANDLE_ENTRY
        UINT64 object;
        ULONG owner;
        USHORT unique;
        UCHAR type;
        UCHAR stockFlag;
        UINT64 userPointer;
    };
    static_assert(sizeof(Entry) == 24);
    constexpr size_t kEntries = 0x10000;
    constexpr size_t kTableOffsetInPeb = 0xF8;  // x64

    PROCESS_BASIC_INFORMATION basic = {};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
        return false;
    }
    void* table = nullptr;
    const auto* field = static_cast<const unsigned char*>(static_cast<void*>(basic.PebBaseAddress)) + kTableOffsetInPeb;
    if (!ReadProcessMemory(process, field, &table, sizeof(table), nullptr) || table == nullptr) {
        return false;
    }
    std::vector<Entry> entries(kEntries);
    if (!ReadProcessMemory(process, table, entries.data(), entries.size() * sizeof(Entry), nullptr)) {
        return false;
    }
    ULONG used = 0;
    for (const Entry& e : entries) {
        if (e.type != 0 && e.stockFlag == 0) {
            ++used;
        }
    }
    *count = used;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: process_probe TITLE\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) {
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::printf("pid=%lu\n", static_cast<unsigned long>(pid));

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) {
        std::printf("open=unavailable (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }

    // A running process always holds handles: a count of 0 reported as a
    // success means the call is not really implemented (so in Wine 8).
    DWORD handles = 0;
    const bool callOk = GetProcessHandleCount(process, &handles) != 0;
    const DWORD handlesError = callOk ? 0 : GetLastError();
    PrintCount("handles", callOk && handles != 0, handles, handlesError);

    ULONG listed = 0;
    const bool haveListed = HandleCountFromProcessList(pid, &listed);
    PrintCount("handles_listed", haveListed, listed, 0);

    // GetGuiResources answers 0 both for "none" and for failure; only the
    // last error tells them apart.
    SetLastError(0);
    const DWORD gdi = GetGuiResources(process, GR_GDIOBJECTS);
    const DWORD gdiError = GetLastError();
    PrintCount("gdi_objects", gdi != 0 || gdiError == 0, gdi, gdiError);
    ULONG tableCount = 0;
    const bool haveTable = GdiObjectsFromSharedTable(process, &tableCount);
    PrintCount("gdi_objects_table", haveTable, tableCount, haveTable ? 0 : GetLastError());
    SetLastError(0);
    const DWORD user = GetGuiResources(process, GR_USEROBJECTS);
    const DWORD userError = GetLastError();
    PrintCount("user_objects", user != 0 || userError == 0, user, userError);

    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    const bool haveMemory = GetProcessMemoryInfo(process, &memory, sizeof(memory)) != 0;
    const DWORD memoryError = haveMemory ? 0 : GetLastError();
    PrintCount("working_set", haveMemory, memory.WorkingSetSize, memoryError);
    PrintCount("private_bytes", haveMemory, memory.PagefileUsage, memoryError);

    CloseHandle(process);
    return 0;
}
