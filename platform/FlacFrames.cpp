#include "platform/FlacFrames.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kv
{

juce::int64 flacEndFromLastFrame (juce::InputStream& in, int fixedBlock)
{
    constexpr int window = 256 * 1024;
    const auto total = in.getTotalLength(), start = in.getPosition();
    const auto from = std::max<juce::int64> (0, total - window);
    std::vector<std::uint8_t> tail ((size_t)(total - from));
    const bool read = in.setPosition (from) && in.read (tail.data(), (int)tail.size()) == (int)tail.size();
    in.setPosition (start);
    if (!read)
        return -1;

    const auto crc8 = [] (const std::uint8_t* p, size_t n)
    {
        std::uint8_t crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (std::uint8_t) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    };
    for (size_t at = tail.size() >= 16 ? tail.size() - 16 : 0; at-- > 0;)
    {
        const std::uint8_t* p = tail.data() + at;
        if (p[0] != 0xff || (p[1] & 0xfe) != 0xf8 || (p[3] & 1) != 0 || (p[2] >> 4) == 0 || (p[2] & 15) == 15)
            continue;
        // The frame or sample number, coded as UTF-8 is (up to 36 bits).
        size_t i = 4;
        int extra = 0;
        juce::int64 number = p[i];
        if (number >= 0x80)
        {
            int lead = 0;
            while (lead < 8 && (p[i] & (0x80 >> lead)) != 0)
                ++lead;
            if (lead < 2 || lead > 7)
                continue;
            extra = lead - 1;
            number = p[i] & (0x7f >> lead);
        }
        bool coded = true;
        for (int k = 1; k <= extra && coded; ++k)
        {
            coded = (p[i + (size_t)k] & 0xc0) == 0x80;
            number = (number << 6) | (p[i + (size_t)k] & 0x3f);
        }
        if (!coded)
            continue;
        i += 1 + (size_t)extra;
        const int blockCode = p[2] >> 4, rateCode = p[2] & 15;
        juce::int64 block = 0;
        if (blockCode == 1)
            block = 192;
        else if (blockCode <= 5)
            block = (juce::int64)576 << (blockCode - 2);
        else if (blockCode == 6)
            block = p[i++] + 1;
        else if (blockCode == 7)
        {
            block = ((p[i] << 8) | p[i + 1]) + 1;
            i += 2;
        }
        else
            block = (juce::int64)256 << (blockCode - 8);
        i += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);
        if (crc8 (p, i) != p[i])
            continue;
        const bool variable = (p[1] & 1) != 0;
        return (variable ? number : number * fixedBlock) + block;
    }
    return -1;
}

} // namespace kv
