// Kestrine.exe as a file: a 32-bit x86 image for the Windows GUI subsystem
// (no console window comes with it), linked statically, so that it imports
// only from the system's own libraries and runs without any runtime beside it.
#include <testterminal/TestTerminalProcess.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vantrel {
namespace launcher {
namespace test {
namespace {

std::vector<char> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The parts of the image the checks read, found by walking its headers.
class PeImage {
public:
    explicit PeImage(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    const IMAGE_NT_HEADERS32* Headers() const {
        const IMAGE_DOS_HEADER* dos = At<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
        const IMAGE_NT_HEADERS32* nt = At<IMAGE_NT_HEADERS32>(static_cast<size_t>(dos->e_lfanew));
        return nt != nullptr && nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
    }

    // The names of the libraries the import table names, in lower case.
    std::set<std::string> ImportedLibraries() const {
        std::set<std::string> names;
        const IMAGE_NT_HEADERS32* nt = Headers();
        const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (size_t at = Offset(directory.VirtualAddress);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const IMAGE_IMPORT_DESCRIPTOR* entry = At<IMAGE_IMPORT_DESCRIPTOR>(at);
            if (entry == nullptr || entry->Name == 0) break;
            std::string name = NameAt(Offset(entry->Name));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            names.insert(name);
        }
        return names;
    }

private:
    template <class T>
    const T* At(size_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    // The file offset of a virtual address, through the section that holds it.
    size_t Offset(DWORD rva) const {
        const IMAGE_NT_HEADERS32* nt = Headers();
        const size_t first = reinterpret_cast<const char*>(IMAGE_FIRST_SECTION(nt)) - bytes_.data();
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER* section = At<IMAGE_SECTION_HEADER>(first + i * sizeof(IMAGE_SECTION_HEADER));
            if (section == nullptr) break;
            const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
                return rva - section->VirtualAddress + section->PointerToRawData;
            }
        }
        return bytes_.size();
    }

    std::string NameAt(size_t offset) const {
        std::string name;
        while (offset < bytes_.size() && bytes_[offset] != '\0') name += bytes_[offset++];
        return name;
    }

    std::vector<char> bytes_;
};

TEST(KestrineImageTest, IsA32BitGuiProgram) {
    PeImage image(ReadWholeFile(ruk::terminalapi::testing::WindowsPathOf(KESTRINE_EXE)));
    const IMAGE_NT_HEADERS32* nt = image.Headers();
    ASSERT_NE(nullptr, nt) << KESTRINE_EXE << " is not a PE image";
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, nt->FileHeader.Machine);
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, nt->OptionalHeader.Magic);
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, nt->OptionalHeader.Subsystem);
}

TEST(KestrineImageTest, ImportsOnlyFromTheSystemsLibraries) {
    PeImage image(ReadWholeFile(ruk::terminalapi::testing::WindowsPathOf(KESTRINE_EXE)));
    ASSERT_NE(nullptr, image.Headers());
    const std::set<std::string> system = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                                          "oleaut32.dll", "shell32.dll", "user32.dll", "ws2_32.dll"};
    const std::set<std::string> imported = image.ImportedLibraries();
    EXPECT_EQ(1u, imported.count("kernel32.dll"));
    EXPECT_EQ(1u, imported.count("user32.dll"));  // the usage box
    for (const std::string& name : imported) {
        EXPECT_TRUE(system.count(name) == 1) << "imports from " << name;
    }
}

}  // namespace
}  // namespace test
}  // namespace launcher
}  // namespace vantrel
