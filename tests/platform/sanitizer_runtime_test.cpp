// Which sanitizer runtime a library needs is read from the file a user
// names, before anything loads it: a damaged or hostile file must give "none"
// (loading it then says what is wrong), never a crash or a read out of
// bounds.
#include "sdk/platform/sanitizer_runtime.h"

#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Korvo::Platform {
namespace {

// A library image of this process's class with just what is read: the
// header, a section table (null, .dynamic, .dynstr) and the two sections.
struct Image {
    std::vector<unsigned char> bytes;
    size_t dynamicHeader = 0;  // offsets of the section headers, for damage
    size_t stringsHeader = 0;
    size_t firstEntry = 0;     // of the dynamic section's entries
};

Image MakeLibrary(const std::vector<std::string>& needed) {
    std::string strings(1, '\0');
    std::vector<ElfW(Dyn)> entries;
    for (const std::string& name : needed) {
        ElfW(Dyn) entry{};
        entry.d_tag = DT_NEEDED;
        entry.d_un.d_val = strings.size();
        entries.push_back(entry);
        strings += name;
        strings += '\0';
    }
    entries.push_back(ElfW(Dyn){});  // DT_NULL

    ElfW(Ehdr) header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_ehsize = sizeof(header);
    header.e_shentsize = sizeof(ElfW(Shdr));
    header.e_shnum = 3;
    const size_t dynamicOffset = sizeof(header);
    const size_t stringsOffset = dynamicOffset + entries.size() * sizeof(ElfW(Dyn));
    const size_t padding = (8 - (stringsOffset + strings.size()) % 8) % 8;
    header.e_shoff = stringsOffset + strings.size() + padding;

    ElfW(Shdr) sections[3]{};
    sections[1].sh_type = SHT_DYNAMIC;
    sections[1].sh_offset = dynamicOffset;
    sections[1].sh_size = entries.size() * sizeof(ElfW(Dyn));
    sections[1].sh_link = 2;
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = stringsOffset;
    sections[2].sh_size = strings.size();

    Image image;
    auto append = [&image](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        image.bytes.insert(image.bytes.end(), bytes, bytes + size);
    };
    append(&header, sizeof(header));
    image.firstEntry = image.bytes.size();
    append(entries.data(), entries.size() * sizeof(ElfW(Dyn)));
    append(strings.data(), strings.size());
    image.bytes.resize(image.bytes.size() + padding);  // the table is aligned, as a linker writes it
    image.dynamicHeader = image.bytes.size() + sizeof(ElfW(Shdr));
    image.stringsHeader = image.bytes.size() + 2 * sizeof(ElfW(Shdr));
    append(sections, sizeof(sections));
    return image;
}

class SanitizerRuntimeTest : public ::testing::Test {
protected:
    std::string Write(const std::vector<unsigned char>& bytes) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path_.string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                  ("sanitizer_runtime_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".so");
};

TEST_F(SanitizerRuntimeTest, NamesTheRuntimeALibraryNeeds) {
    struct Case {
        std::vector<std::string> needed;
        std::string runtime;
    };
    const Case cases[] = {
        {{"libm.so.6", "libasan.so.8", "libubsan.so.1", "libc.so.6"}, "libasan.so.8"},
        {{"libclang_rt.asan-x86_64.so"}, "libclang_rt.asan-x86_64.so"},
        {{"libtsan.so.2"}, "libtsan.so.2"},
        // The undefined-behaviour runtime loads as any library does.
        {{"libubsan.so.1", "libc.so.6"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizerRuntimeNeededBy(Write(MakeLibrary(c.needed).bytes)), c.runtime)
            << ::testing::PrintToString(c.needed);
    }
    EXPECT_EQ(SanitizerRuntimeNeededBy(path_.string() + ".absent"), "");
}

TEST_F(SanitizerRuntimeTest, ADamagedFileNeedsNothing) {
    const Image good = MakeLibrary({"libasan.so.8"});
    // Cut short anywhere: the section table or a section falls off the end.
    for (size_t size = 0; size < good.bytes.size(); ++size) {
        const std::vector<unsigned char> cut(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_EQ(SanitizerRuntimeNeededBy(Write(cut)), "") << "cut at " << size;
    }

    auto damaged = [&good](auto change) {
        std::vector<unsigned char> bytes = good.bytes;
        change(bytes);
        return bytes;
    };
    auto header = [](std::vector<unsigned char>& bytes) { return reinterpret_cast<ElfW(Ehdr)*>(bytes.data()); };
    auto section = [](std::vector<unsigned char>& bytes, size_t at) {
        return reinterpret_cast<ElfW(Shdr)*>(bytes.data() + at);
    };
    const std::vector<std::vector<unsigned char>> files = {
        damaged([&](auto& b) { header(b)->e_ident[EI_MAG1] = 'X'; }),
        damaged([&](auto& b) { header(b)->e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; }),
        damaged([&](auto& b) { header(b)->e_shoff = ~ElfW(Off){0} - 8; }),
        damaged([&](auto& b) { header(b)->e_shnum = 0xffff; }),
        damaged([&](auto& b) { header(b)->e_shentsize = 1; }),
        damaged([&](auto& b) { section(b, good.dynamicHeader)->sh_link = 7; }),
        damaged([&](auto& b) { section(b, good.dynamicHeader)->sh_size = ~ElfW(Xword){0}; }),
        damaged([&](auto& b) { section(b, good.dynamicHeader)->sh_offset = ~ElfW(Off){0} - 4; }),
        damaged([&](auto& b) { section(b, good.stringsHeader)->sh_size = ElfW(Xword){1} << 40; }),
        damaged([&](auto& b) { reinterpret_cast<ElfW(Dyn)*>(b.data() + good.firstEntry)->d_un.d_val = 1u << 30; }),
    };
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(SanitizerRuntimeNeededBy(Write(files[i])), "") << "damage " << i;
    }
}

}  // namespace
}  // namespace Korvo::Platform
