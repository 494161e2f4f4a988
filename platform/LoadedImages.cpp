#include "platform/LoadedImages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
struct ImageTable
{
    LoadedImage images[maxLoadedImages];
    int count = 0;
};

// Two copies: a refresh fills the one the handler is not reading, then
// publishes it with a single atomic store.
ImageTable tables[2];
std::atomic<int> publishedTable{-1};
std::mutex refreshMutex;

void copyText (char* target, size_t capacity, const char* text)
{
    const auto length = std::min (std::strlen (text), capacity - 1);
    std::memcpy (target, text, length);
    target[length] = 0;
}

// The loader relocates the pointers in most objects' dynamic sections in
// place, but not in read-only ones (the vDSO): those hold offsets.
std::uint64_t dynamicPointer (std::uint64_t value, std::uint64_t bias)
{
    return (bias != 0 && value < bias) ? value + bias : value;
}

std::uint64_t countGnuHashSymbols (const std::uint32_t* table)
{
    const auto numBuckets = table[0];
    const auto symbolOffset = table[1];
    const auto bloomWords = table[2];
    const auto* buckets = reinterpret_cast<const std::uint32_t*> (
        reinterpret_cast<const std::uint64_t*> (table + 4) + bloomWords);
    const auto* chains = buckets + numBuckets;

    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < numBuckets; ++i)
        last = std::max (last, buckets[i]);
    if (last < symbolOffset)
        return symbolOffset;
    while ((chains[last - symbolOffset] & 1) == 0)
        ++last;
    return std::uint64_t (last) + 1;
}

void readDynamicSection (LoadedImage& image, const ElfW (Dyn) * dynamic)
{
    std::uint64_t gnuHash = 0, sysvHash = 0;
    for (auto* entry = dynamic; entry->d_tag != DT_NULL; ++entry)
    {
        switch (entry->d_tag)
        {
        case DT_SYMTAB:
            image.symbolTable = dynamicPointer (entry->d_un.d_ptr, image.loadBias);
            break;
        case DT_STRTAB:
            image.stringTable = dynamicPointer (entry->d_un.d_ptr, image.loadBias);
            break;
        case DT_STRSZ:
            image.stringTableSize = entry->d_un.d_val;
            break;
        case DT_GNU_HASH:
            gnuHash = dynamicPointer (entry->d_un.d_ptr, image.loadBias);
            break;
        case DT_HASH:
            sysvHash = dynamicPointer (entry->d_un.d_ptr, image.loadBias);
            break;
        default:
            break;
        }
    }

    if (sysvHash != 0)
        image.numSymbols = reinterpret_cast<const std::uint32_t*> (sysvHash)[1];
    else if (gnuHash != 0)
        image.numSymbols = countGnuHashSymbols (reinterpret_cast<const std::uint32_t*> (gnuHash));

    if (image.symbolTable == 0 || image.stringTable == 0 || image.stringTableSize == 0)
        image.numSymbols = 0;
}

juce::String executablePath()
{
    char buffer[4096];
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    if (length <= 0)
        return {};
    return juce::String::fromUTF8 (buffer, (int)length);
}

int addImage (dl_phdr_info* info, size_t, void* context)
{
    auto& table = *static_cast<ImageTable*> (context);
    if (table.count >= maxLoadedImages)
        return 1;

    auto& image = table.images[table.count];
    image = LoadedImage{};
    image.loadBias = info->dlpi_addr;

    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (table.count == 0 && name[0] == 0)
        copyText (image.path, sizeof (image.path), executablePath().toRawUTF8());
    else
        copyText (image.path, sizeof (image.path), name);

    bool anyLoad = false;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD)
        {
            const auto start = info->dlpi_addr + header.p_vaddr;
            const auto end = start + header.p_memsz;
            image.low = anyLoad ? std::min<std::uint64_t> (image.low, start) : start;
            image.high = anyLoad ? std::max<std::uint64_t> (image.high, end) : end;
            anyLoad = true;
            if ((header.p_flags & PF_X) != 0)
            {
                const bool firstCode = image.codeHigh == 0;
                image.codeLow = firstCode ? start : std::min<std::uint64_t> (image.codeLow, start);
                image.codeHigh = firstCode ? end : std::max<std::uint64_t> (image.codeHigh, end);
            }
        }
        else if (header.p_type == PT_DYNAMIC)
        {
            readDynamicSection (image,
                                reinterpret_cast<const ElfW (Dyn)*> (info->dlpi_addr + header.p_vaddr));
        }
    }

    if (!anyLoad)
        return 0;

    image.system = isSystemLibraryPath (image.path);
    ++table.count;
    return 0;
}

bool startsWith (const char* text, const char* prefix) noexcept
{
    while (*prefix != 0)
        if (*text++ != *prefix++)
            return false;
    return true;
}

// A symbol table of an image unloaded since the last refresh is no longer
// mapped; mincore tells that without touching the memory.
bool isMapped (std::uint64_t address) noexcept
{
    static const long pageSize = ::sysconf (_SC_PAGESIZE);
    const auto page = address & ~static_cast<std::uint64_t> (pageSize - 1);
    unsigned char residency = 0;
    return ::mincore (reinterpret_cast<void*> (page), 1, &residency) == 0;
}
} // namespace

void refreshLoadedImages()
{
    // Prime the page size before any handler might need it.
    isMapped (reinterpret_cast<std::uint64_t> (&publishedTable));

    const std::lock_guard<std::mutex> guard (refreshMutex);
    const int current = publishedTable.load();
    auto& table = tables[current == 0 ? 1 : 0];
    table.count = 0;
    ::dl_iterate_phdr (addImage, &table);
    publishedTable.store (current == 0 ? 1 : 0);
}

const LoadedImage* findLoadedImage (std::uint64_t address) noexcept
{
    const int current = publishedTable.load();
    if (current < 0)
        return nullptr;

    const auto& table = tables[current];
    for (int i = 0; i < table.count; ++i)
        if (address >= table.images[i].low && address < table.images[i].high)
            return &table.images[i];
    return nullptr;
}

bool isSystemLibraryPath (const char* path) noexcept
{
    if (path == nullptr || std::strchr (path, '/') == nullptr)
        return true;
    return startsWith (path, "/lib/") || startsWith (path, "/lib64/") || startsWith (path, "/usr/lib/") ||
           startsWith (path, "/usr/lib64/");
}

const char* findSymbol (const LoadedImage& image, std::uint64_t address,
                        std::uint64_t& symbolAddress) noexcept
{
    if (image.numSymbols == 0 || !isMapped (image.symbolTable) || !isMapped (image.stringTable))
        return nullptr;

    const auto* symbols = reinterpret_cast<const ElfW (Sym)*> (image.symbolTable);
    const ElfW (Sym)* best = nullptr;
    for (std::uint64_t i = 0; i < image.numSymbols; ++i)
    {
        const auto& symbol = symbols[i];
        if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS ||
            ELF64_ST_TYPE (symbol.st_info) == STT_TLS)
            continue;
        const auto start = image.loadBias + symbol.st_value;
        const bool holds =
            symbol.st_size == 0 ? address == start : (address >= start && address < start + symbol.st_size);
        if (holds && (best == nullptr || best->st_value < symbol.st_value) &&
            symbol.st_name < image.stringTableSize)
            best = &symbol;
    }

    if (best == nullptr)
        return nullptr;
    symbolAddress = image.loadBias + best->st_value;
    return reinterpret_cast<const char*> (image.stringTable) + best->st_name;
}

const char* fileNamePart (const char* path) noexcept
{
    if (path == nullptr)
        return "";
    const char* last = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/')
            last = p + 1;
    return last;
}

std::vector<CodeSegment> loadedCodeSegments()
{
    struct Collector
    {
        std::vector<CodeSegment> segments;
        bool first = true;
    } collector;

    ::dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* context) -> int
        {
            auto& self = *static_cast<Collector*> (context);
            const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const auto path = (self.first && name[0] == 0) ? executablePath() : juce::String::fromUTF8 (name);
            self.first = false;
            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0)
                {
                    const auto start = static_cast<std::uint64_t> (info->dlpi_addr + header.p_vaddr);
                    self.segments.push_back ({path, start, start + header.p_memsz});
                }
            }
            return 0;
        },
        &collector);
    return collector.segments;
}
} // namespace kv::platform
