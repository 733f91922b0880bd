// Building WAVE images for the tests, and buffers that fault on any read
// past their end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace waves {

using Bytes = std::vector<unsigned char>;

// Values wider than 16 bits lose their upper bits without notice.
inline void Put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
// Low half first, and each half low byte first, which gives the little-endian order RIFF needs.
inline void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Reads exactly four characters, so a shorter tag needs its trailing space, as in "fmt ".
inline void PutTag(Bytes& b, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(tag[i]));
}
// Overwrites four bytes in place and never grows the vector: at + 4 must not exceed its size.
inline void SetLe32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// The tests fill this by position, as in {1, 2, 44100, 16, true, 3}, so the order of the fields
// matters.
struct Format {
    unsigned tag = 1;
    unsigned channels = 2;
    std::uint32_t rate = 44100;
    unsigned bits = 16;
    bool extensible = false;
    unsigned char subFormat = 1; // first byte of the sub-format GUID
};

inline Bytes FmtChunk(const Format& f)
{
    Bytes b;
    PutTag(b, "fmt ");
    Put32(b, f.extensible ? 40 : 16);
    // An extensible format ignores `tag`; the kind of sample then stands in the sub-format below.
    Put16(b, f.extensible ? 0xFFFE : f.tag);
    Put16(b, f.channels);
    Put32(b, f.rate);
    // Multiplied before dividing, so a width that is no whole number of bytes still gives a
    // plausible rate: 12 bits mono at 44100 is 66150.
    Put32(b, f.rate * f.channels * f.bits / 8);
    Put16(b, f.channels * f.bits / 8);
    Put16(b, f.bits);
    if (f.extensible) {
        // The extension's size: 2 bytes of valid bits, 4 of speaker mask and 16 of GUID, which
        // with the 16 plain bytes and this field make the 40 above.
        Put16(b, 22);
        Put16(b, f.bits);
        Put32(b, f.channels == 1 ? 0x4 : 0x3);
        const unsigned char guid[16] = {f.subFormat, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guid, guid + 16);
    }
    return b;
}

inline Bytes Chunk(const char* tag, const Bytes& body)
{
    Bytes b;
    PutTag(b, tag);
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // Chunks start at even offsets. The pad byte is not counted in the size: a body of 7 is
    // declared as 7 but takes 8.
    if (body.size() % 2)
        b.push_back(0);
    return b;
}

// RIFF WAVE around the given chunks, with the true RIFF size.
inline Bytes Riff(const std::vector<Bytes>& chunks)
{
    Bytes b;
    PutTag(b, "RIFF");
    Put32(b, 0);
    PutTag(b, "WAVE");
    for (const Bytes& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    // Patched last, when the length is known; the tag and the size field themselves do not count.
    SetLe32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    return b;
}

// Samples as integers in the format's width, little-endian, 8-bit unsigned.
inline Bytes Samples(const Format& f, const std::vector<std::int32_t>& values)
{
    Bytes b;
    for (std::int32_t v : values) {
        std::uint32_t u = f.bits == 8 ? static_cast<std::uint32_t>(v + 128) : static_cast<std::uint32_t>(v);
        // Whole bytes only: a 12-bit format writes one byte per value.
        for (unsigned i = 0; i < f.bits / 8; ++i)
            b.push_back(static_cast<unsigned char>((u >> (8 * i)) & 0xFF));
    }
    return b;
}

inline Bytes Wave(const Format& f, const std::vector<std::int32_t>& values)
{
    return Riff({FmtChunk(f), Chunk("data", Samples(f, values))});
}

// Bytes placed at the very end of readable memory: a read past them faults.
class Guarded {
public:
    explicit Guarded(const Bytes& bytes) : Guarded(bytes.data(), bytes.size()) {}
    Guarded(const void* data, std::size_t size)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // The pages the data needs, rounded up, and one more as the guard. With pages of 4096, 52
        // bytes take two pages and start at offset 4044.
        pages_ = (size + page - 1) / page + 1;
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + (pages_ - 1) * page, page, PROT_NONE);
        // The data ends where the guard begins, so its start is usually unaligned. Reads before
        // the start are not caught.
        data_ = base_ + (pages_ - 1) * page - size;
        std::memcpy(data_, data, size);
        size_ = pages_ * page;
    }
    // A copy would unmap the same pages twice.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { munmap(base_, size_); }
    const unsigned char* data() const { return data_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    std::size_t pages_ = 0;
    // Length of the whole mapping for munmap, not of the data.
    std::size_t size_ = 0;
};

} // namespace waves
