// resource_probe: lists the resources of a Windows program that the checks
// care about, read the way the platform reads them.
//
//   resource_probe FILE
//
// Prints, one per line:
//   icon ID: WIDTHxHEIGHT, COLOURS colours, BITS bits   for every image of
//                                                       every icon group
//   VALUE: TEXT            for ProductName, ProductVersion, FileVersion,
//                          FileDescription, OriginalFilename, CompanyName
//                          and LegalCopyright
//   fixed version: A.B.C.D
//   manifest: LEVEL, N supported OS   the execution level the application
//                          manifest asks for and how many Windows versions it
//                          names; "no manifest" when it has none
// Exits 0 when the file could be read, 1 when not, 2 on a usage error.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// The layout of an icon group resource: a header and one entry per image.
#pragma pack(push, 2)
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Prints the images of one icon group; keeps enumerating.
BOOL CALLBACK PrintIconGroup(HMODULE module, LPCSTR, LPSTR name, LONG_PTR) {
    const HRSRC found = FindResourceA(module, name, MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* header = static_cast<const IconGroupHeader*>(LockResource(loaded));
    if (header == nullptr || SizeofResource(module, found) < sizeof *header) {
        return TRUE;
    }
    const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
    const unsigned long id = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0;
    for (WORD i = 0; i < header->count; ++i) {
        // A width or height of 0 stands for 256.
        const int width = entries[i].width == 0 ? 256 : entries[i].width;
        const int height = entries[i].height == 0 ? 256 : entries[i].height;
        std::printf("icon %lu: %dx%d, %d colours, %d bits\n", id, width, height, entries[i].colours,
                    entries[i].bits);
    }
    return TRUE;
}

void PrintVersion(const char* file) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) {
        std::puts("no version record");
        return;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(file, 0, size, data.data())) {
        std::puts("no version record");
        return;
    }
    for (const char* value : {"ProductName", "ProductVersion", "FileVersion", "FileDescription",
                              "OriginalFilename", "CompanyName", "LegalCopyright"}) {
        char query[128];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\040904E4\\%s", value);
        void* text = nullptr;
        UINT length = 0;
        if (VerQueryValueA(data.data(), query, &text, &length) && length > 0) {
            std::printf("%s: %s\n", value, static_cast<const char*>(text));
        }
    }
    void* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        std::printf("fixed version: %lu.%lu.%lu.%lu\n",
                    static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                    static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                    static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
                    static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
    }
}

// Counts the occurrences of `text` in the `size` bytes at `bytes`.
int CountText(const char* bytes, DWORD size, const char* text) {
    const std::string_view all(bytes, size);
    int count = 0;
    for (std::size_t at = all.find(text); at != std::string_view::npos;
         at = all.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// Prints the execution level and the number of supported Windows versions
// the application manifest (resource 1 of type 24) names.
void PrintManifest(HMODULE module) {
    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const char* text = static_cast<const char*>(LockResource(loaded));
    if (text == nullptr) {
        std::puts("no manifest");
        return;
    }
    const DWORD size = SizeofResource(module, found);
    const std::string_view all(text, size);
    const char* level = all.find("level=\"asInvoker\"") != std::string_view::npos ? "asInvoker"
                        : all.find("requestedExecutionLevel") != std::string_view::npos
                            ? "another level"
                            : "no level";
    std::printf("manifest: %s, %d supported OS\n", level, CountText(text, size, "<supportedOS "));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: resource_probe FILE\n", stderr);
        return 2;
    }
    const HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::printf("cannot read %s\n", argv[1]);
        return 1;
    }
    EnumResourceNamesA(module, MAKEINTRESOURCEA(14), PrintIconGroup, 0);
    PrintManifest(module);
    FreeLibrary(module);
    PrintVersion(argv[1]);
    return 0;
}
