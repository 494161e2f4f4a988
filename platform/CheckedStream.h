#pragma once
// For writers that take ownership of the stream they write to (JUCE's audio
// writers delete theirs, and some can't report a failed final flush): this
// stream passes everything through to a file stream that stays with the
// caller, and remembers whether the file really took all of it.
#include <juce_core/juce_core.h>

namespace kv::platform
{
class CheckedStream final : public juce::OutputStream
{
public:
    CheckedStream (juce::OutputStream& fileStream, bool& failedFlag) : inner (fileStream), failed (failedFlag)
    {
    }

    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        const bool ok = inner.setPosition (newPosition);
        failed = failed || !ok;
        return ok;
    }

    juce::int64 getPosition() override { return inner.getPosition(); }

    bool write (const void* dataToWrite, size_t numberOfBytes) override
    {
        const bool ok = inner.write (dataToWrite, numberOfBytes);
        failed = failed || !ok;
        return ok;
    }

private:
    juce::OutputStream& inner;
    bool& failed;
};
} // namespace kv::platform
