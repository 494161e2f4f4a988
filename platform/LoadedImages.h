#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

// The dynamic linker's list of loaded images, as the crash handler and the
// plug-in code table need it. The program was laid out around another
// system's image list, which a signal handler may walk and which names the
// image and nearest symbol of an address. On Linux dl_iterate_phdr and dladdr
// take the loader's lock, so they must not run inside a signal handler: the
// list is copied into fixed-size plain data beforehand (refreshLoadedImages),
// and symbols are looked up by reading each image's dynamic symbol table
// directly, which is what dladdr does, minus the lock.
namespace kv::platform
{
/** One loaded ELF object. Plain data only, so a signal handler can read it. */
struct LoadedImage
{
    char path[512] = {};           ///< absolute path, or the loader's name for path-less objects (the vDSO)
    std::uint64_t loadBias = 0;    ///< added to the object's own addresses (dlpi_addr)
    std::uint64_t low = 0;         ///< first address of its loadable segments
    std::uint64_t high = 0;        ///< address just past them
    std::uint64_t codeLow = 0;     ///< first address of its executable segments, 0 when none
    std::uint64_t codeHigh = 0;    ///< address just past them
    std::uint64_t symbolTable = 0; ///< address of its dynamic symbol table, 0 when unknown
    std::uint64_t stringTable = 0; ///< address of the matching string table
    std::uint64_t stringTableSize = 0;
    std::uint64_t numSymbols = 0;
    bool system = false; ///< lies in a system library folder (see isSystemLibraryPath)
};

/** The most images the copy holds; later ones are left out. */
constexpr int maxLoadedImages = 512;

/** Copies the current image list for the crash handler. Call after libraries
    were loaded (the crash handlers' installation and every plug-in code
    registration do). Any thread but a signal handler; calls are serialised. */
void refreshLoadedImages();

/** The image of the last copy whose loadable segments hold the address, or
    nullptr. Async-signal-safe. */
const LoadedImage* findLoadedImage (std::uint64_t address) noexcept;

/** True for paths under /lib, /lib64, /usr/lib or /usr/lib64, and for objects
    the loader names without a path (the vDSO). Async-signal-safe. */
bool isSystemLibraryPath (const char* path) noexcept;

/** The dynamic symbol of the image that holds the address (same rule as
    dladdr: the symbol's own extent must contain it), or nullptr. Sets
    symbolAddress to the symbol's run-time address. Async-signal-safe. */
const char* findSymbol (const LoadedImage& image, std::uint64_t address,
                        std::uint64_t& symbolAddress) noexcept;

/** The last path component of a zero-terminated path. Async-signal-safe. */
const char* fileNamePart (const char* path) noexcept;

/** One executable segment of a loaded object, from the live image list. */
struct CodeSegment
{
    juce::String path;       ///< the object's path as the loader knows it
    std::uint64_t start = 0; ///< first address
    std::uint64_t end = 0;   ///< address just past it
};

/** The executable segments of all loaded objects, in loader order. Not for signal handlers. */
std::vector<CodeSegment> loadedCodeSegments();
} // namespace kv::platform
