// Every camera, port and wait call the program imports is one the rig
// library defines, or one the rig leaves to the C library on purpose. A
// build with other defaults (64-bit time on 32-bit ARM: __ioctl_time64,
// __select64, __stat64_time64, open64, mmap64 ...) changes the names the
// program calls; a call that slipped past the library would reach the
// kernel with a descriptor the rig made up.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct DynamicSymbols {
    std::set<std::string> imported;  // undefined functions
    std::set<std::string> defined;   // functions the file exports
};

template <typename Ehdr, typename Shdr, typename Sym>
bool symbolsRead(const std::vector<char>& file, DynamicSymbols& out)
{
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
    if (!fits(0, sizeof(Ehdr)))
        return false;
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_shentsize != sizeof(Shdr) || !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Shdr)))
        return false;
    std::vector<Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Shdr));
    for (const Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size())
            continue;
        const Shdr& names = sections[table.sh_link];
        if (!fits(table.sh_offset, table.sh_size) || !fits(names.sh_offset, names.sh_size))
            return false;
        for (uint64_t at = table.sh_offset; at + sizeof(Sym) <= table.sh_offset + table.sh_size; at += sizeof(Sym)) {
            Sym symbol;
            std::memcpy(&symbol, file.data() + at, sizeof symbol);
            int type = symbol.st_info & 0xf;
            if (symbol.st_name == 0 || symbol.st_name >= names.sh_size || (type != STT_FUNC && type != STT_NOTYPE))
                continue;
            const char* start = file.data() + names.sh_offset + symbol.st_name;
            std::string name(start, strnlen(start, names.sh_size - symbol.st_name));
            if (symbol.st_shndx == SHN_UNDEF)
                out.imported.insert(name);
            else if (type == STT_FUNC)
                out.defined.insert(name);
        }
        return true;
    }
    return false;
}

// The dynamic symbols of a 32- or 64-bit little-endian ELF file.
DynamicSymbols dynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicSymbols symbols;
    bool read = false;
    if (file.size() > EI_DATA && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0 && file[EI_DATA] == ELFDATA2LSB) {
        if (file[EI_CLASS] == ELFCLASS32)
            read = symbolsRead<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, symbols);
        else if (file[EI_CLASS] == ELFCLASS64)
            read = symbolsRead<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, symbols);
    }
    EXPECT_TRUE(read) << "no dynamic symbol table in " << path;
    return symbols;
}

bool endsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The call a C library entry point serves: "__ioctl_time64" -> "ioctl",
// "__stat64_time64" -> "stat", "__open64_2" -> "open", "mmap64" -> "mmap".
std::string callOf(std::string name)
{
    name.erase(0, name.find_first_not_of('_'));
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const char* suffix : {"_time64", "_chk", "_2", "64"}) {
            if (endsWith(name, suffix) && name.size() > std::strlen(suffix)) {
                name.resize(name.size() - std::strlen(suffix));
                stripped = true;
            }
        }
    }
    return name;
}

// The calls on the camera, the serial port, and the waits between them.
const std::set<std::string> kDeviceCalls = {
    "open", "openat", "close", "read", "write", "ioctl", "fcntl", "select", "pselect", "poll", "ppoll",
    "mmap", "munmap", "stat", "lstat", "fstat", "fstatat", "statx", "xstat", "lxstat", "fxstat", "fxstatat",
    "tcdrain", "tcflush", "tcgetattr", "tcsetattr", "cfsetispeed", "cfsetospeed", "cfgetispeed", "cfgetospeed",
    "cfmakeraw", "cfsetspeed", "usleep", "nanosleep", "clock_nanosleep", "sleep"};

// Calls that work on the real descriptors the rig hands out (the camera is
// an eventfd, the serial port a pseudo-terminal), and waits, which the rig
// has no part in: the C library serves them whatever their variant.
const std::set<std::string> kLeftToTheCLibrary = {
    "write", "fcntl", "poll", "ppoll", "tcdrain", "tcgetattr", "tcsetattr", "cfsetispeed", "cfsetospeed",
    "cfgetispeed", "cfgetospeed", "cfmakeraw", "cfsetspeed", "usleep", "nanosleep", "clock_nanosleep", "sleep"};

TEST(RigImports, CallNamesMapToTheirCall)
{
    const std::pair<const char*, const char*> cases[] = {
        {"__ioctl_time64", "ioctl"},  {"__select64", "select"},   {"__stat64_time64", "stat"},
        {"__fstatat64_time64", "fstatat"}, {"__open64_2", "open"}, {"mmap64", "mmap"},
        {"__read_chk", "read"},       {"__fxstatat64", "fxstatat"}, {"__clock_nanosleep_time64", "clock_nanosleep"},
        {"tcflush", "tcflush"},       {"munmap", "munmap"}};
    for (const auto& [name, call] : cases)
        EXPECT_EQ(callOf(name), call) << name;
}

TEST(RigImports, EveryDeviceCallOfTheProgramIsTheRigs)
{
    const DynamicSymbols program = dynamicSymbols(CIRCLE_STEER_BINARY);
    const DynamicSymbols rig = dynamicSymbols(RIG_LIBRARY);

    std::set<std::string> rigCalls;
    for (const std::string& name : rig.defined)
        if (kDeviceCalls.count(callOf(name)))
            rigCalls.insert(callOf(name));
    // What the rig must catch for the program to stream from it at all.
    for (const char* call : {"open", "close", "ioctl", "mmap", "munmap", "select", "read", "stat"})
        EXPECT_TRUE(rigCalls.count(call)) << "the rig library defines no " << call;

    std::set<std::string> programCalls;
    for (const std::string& name : program.imported) {
        const std::string call = callOf(name);
        if (!kDeviceCalls.count(call))
            continue;
        programCalls.insert(call);
        if (rig.defined.count(name))
            continue;
        EXPECT_TRUE(!rigCalls.count(call) && kLeftToTheCLibrary.count(call))
            << "the program calls " << name << " (" << call << "), which the rig library does not define: "
            << (rigCalls.count(call) ? "its calls would miss the emulated device"
                                     : "add it to the rig, or to the calls the C library serves");
    }
    for (const char* call : {"open", "close", "ioctl", "mmap", "select"})
        EXPECT_TRUE(programCalls.count(call)) << "the program imports no " << call << ": is the reader right?";
}

}  // namespace
