// Every FLAC stream the framework decodes (songs, takes) is set up through
// FLAC__stream_decoder_init_stream; the link wraps that call (-Wl,--wrap, see
// cmake/KvJuce.cmake) so that the framework's write callback gets a pointer,
// or null, for every channel a stream's header may announce. libFLAC passes
// the frame's own channels only, and while it seeks into the middle of a frame
// it passes an array whose other entries were never set. The framework reads
// as many channels as the stream's header states: a damaged file whose frames
// have fewer channels than its header would have it read samples through
// whatever those entries held. A null entry it reads as the channel before.
//
// The callbacks run on the decoding thread; only setting up and deleting a
// decoder take the lock.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

// The framework declares libFLAC inside this namespace; its callbacks are
// called through these same types (a sanitizer checks that they match).
namespace juce::FlacNamespace
{
#include <FLAC/stream_decoder.h>
}

using namespace juce::FlacNamespace;

namespace
{
struct Callbacks
{
    FLAC__StreamDecoderReadCallback read;
    FLAC__StreamDecoderSeekCallback seek;
    FLAC__StreamDecoderTellCallback tell;
    FLAC__StreamDecoderLengthCallback length;
    FLAC__StreamDecoderEofCallback eof;
    FLAC__StreamDecoderWriteCallback write;
    FLAC__StreamDecoderMetadataCallback metadata;
    FLAC__StreamDecoderErrorCallback error;
    void* client;
};

std::mutex decodersLock;

std::unordered_map<const FLAC__StreamDecoder*, std::unique_ptr<Callbacks>>& decoders()
{
    static std::unordered_map<const FLAC__StreamDecoder*, std::unique_ptr<Callbacks>> all;
    return all;
}

Callbacks& of (void* client)
{
    return *static_cast<Callbacks*> (client);
}

FLAC__StreamDecoderReadStatus onRead (const FLAC__StreamDecoder* d, FLAC__byte buffer[], size_t* bytes,
                                      void* c)
{
    return of (c).read (d, buffer, bytes, of (c).client);
}

FLAC__StreamDecoderSeekStatus onSeek (const FLAC__StreamDecoder* d, FLAC__uint64 offset, void* c)
{
    return of (c).seek (d, offset, of (c).client);
}

FLAC__StreamDecoderTellStatus onTell (const FLAC__StreamDecoder* d, FLAC__uint64* offset, void* c)
{
    return of (c).tell (d, offset, of (c).client);
}

FLAC__StreamDecoderLengthStatus onLength (const FLAC__StreamDecoder* d, FLAC__uint64* bytes, void* c)
{
    return of (c).length (d, bytes, of (c).client);
}

FLAC__bool onEof (const FLAC__StreamDecoder* d, void* c)
{
    return of (c).eof (d, of (c).client);
}

FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder* d, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* c)
{
    const FLAC__int32* channels[FLAC__MAX_CHANNELS] = {};
    std::copy_n (buffer, std::min<unsigned> (frame->header.channels, FLAC__MAX_CHANNELS), channels);
    return of (c).write (d, frame, channels, of (c).client);
}

void onMetadata (const FLAC__StreamDecoder* d, const FLAC__StreamMetadata* block, void* c)
{
    of (c).metadata (d, block, of (c).client);
}

void onError (const FLAC__StreamDecoder* d, FLAC__StreamDecoderErrorStatus status, void* c)
{
    of (c).error (d, status, of (c).client);
}
} // namespace

namespace juce::FlacNamespace
{
extern "C"
{
    FLAC__StreamDecoderInitStatus __real_FLAC__stream_decoder_init_stream (
        FLAC__StreamDecoder*, FLAC__StreamDecoderReadCallback, FLAC__StreamDecoderSeekCallback,
        FLAC__StreamDecoderTellCallback, FLAC__StreamDecoderLengthCallback, FLAC__StreamDecoderEofCallback,
        FLAC__StreamDecoderWriteCallback, FLAC__StreamDecoderMetadataCallback,
        FLAC__StreamDecoderErrorCallback, void*);
    void __real_FLAC__stream_decoder_delete (FLAC__StreamDecoder*);

    FLAC__StreamDecoderInitStatus __wrap_FLAC__stream_decoder_init_stream (
        FLAC__StreamDecoder* decoder, FLAC__StreamDecoderReadCallback readCallback,
        FLAC__StreamDecoderSeekCallback seekCallback, FLAC__StreamDecoderTellCallback tellCallback,
        FLAC__StreamDecoderLengthCallback lengthCallback, FLAC__StreamDecoderEofCallback eofCallback,
        FLAC__StreamDecoderWriteCallback writeCallback, FLAC__StreamDecoderMetadataCallback metadataCallback,
        FLAC__StreamDecoderErrorCallback errorCallback, void* client)
    {
        if (decoder == nullptr || writeCallback == nullptr)
            return __real_FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback,
                                                            lengthCallback, eofCallback, writeCallback,
                                                            metadataCallback, errorCallback, client);
        auto callbacks = std::make_unique<Callbacks> (Callbacks{readCallback, seekCallback, tellCallback,
                                                                lengthCallback, eofCallback, writeCallback,
                                                                metadataCallback, errorCallback, client});
        auto* const own = callbacks.get();
        {
            const std::scoped_lock lock (decodersLock);
            decoders()[decoder] = std::move (callbacks);
        }
        return __real_FLAC__stream_decoder_init_stream (
            decoder, readCallback != nullptr ? onRead : nullptr, seekCallback != nullptr ? onSeek : nullptr,
            tellCallback != nullptr ? onTell : nullptr, lengthCallback != nullptr ? onLength : nullptr,
            eofCallback != nullptr ? onEof : nullptr, onWrite,
            metadataCallback != nullptr ? onMetadata : nullptr, errorCallback != nullptr ? onError : nullptr,
            own);
    }

    void __wrap_FLAC__stream_decoder_delete (FLAC__StreamDecoder* decoder)
    {
        __real_FLAC__stream_decoder_delete (decoder);
        const std::scoped_lock lock (decodersLock);
        decoders().erase (decoder);
    }
}
} // namespace juce::FlacNamespace
