/*
 * Converts paths in a single pass over the input, one character at a time. WindowsPath decodes
 * with DecodeUtf8 and turns each byte it can't decode into a lone surrogate; LinuxPath encodes
 * with PutUtf8 and turns those surrogates back into bytes. The branches of the two functions
 * mirror each other, so changing a mapping in one needs the matching change in the other.
 */
#include "widepath.h"

#include <cstdint>

namespace {

constexpr char16_t kBackslashInName = 0xF05C;

// The code point of the UTF-8 sequence at s[i], its length in n; false for
// bytes that are no well-formed, shortest UTF-8 of a scalar value.
bool DecodeUtf8(const std::string& s, size_t i, std::uint32_t& cp, size_t& n)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t min;
    if (c < 0x80) {
        cp = c;
        n = 1;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        n = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        n = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        n = 4;
        min = 0x10000;
    } else {
        return false;
    }
    if (i + n > s.size())
        return false;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    // min refuses overlong forms: C0 AF decodes to 0x2F, below 0x80, and so can't pass for a '/'.
    // Refusing surrogate code points keeps the lone surrogates free to stand for raw bytes.
    return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void PutUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string tpx::core::WindowsPath(const std::string& linuxPath)
{
    std::u16string out;
    for (size_t i = 0; i < linuxPath.size();) {
        std::uint32_t cp;
        size_t n;
        if (!DecodeUtf8(linuxPath, i, cp, n) || cp == kBackslashInName) {
            // ASCII bytes decode, so a byte that lands here is 0x80 or more and gives U+DC80 to
            // U+DCFF, the range LinuxPath turns back. Just one byte is used up; decoding starts
            // again at the next.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(linuxPath[i]));
            ++i;
            continue;
        }
        i += n;
        if (cp == '/')
            out += u'\\';
        else if (cp == '\\')
            out += kBackslashInName;
        else if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits give 0xD83D, its low ten bits 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string tpx::core::LinuxPath(const std::u16string& windowsPath)
{
    std::string out;
    for (size_t i = 0; i < windowsPath.size(); ++i) {
        char16_t u = windowsPath[i];
        if (u == u'\\' || u == u'/') {
            out += '/';
        } else if (u == kBackslashInName) {
            out += '\\';
        } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < windowsPath.size() && windowsPath[i + 1] >= 0xDC00 &&
                   windowsPath[i + 1] < 0xE000) {
            PutUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (windowsPath[i + 1] - 0xDC00));
            // Passes the low half, which would otherwise be read again as a raw byte or a lone
            // surrogate.
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u - 0xDC00); // a byte that was no UTF-8
        } else if (u >= 0xD800 && u < 0xE000) {
            PutUtf8(out, 0xFFFD); // a lone surrogate of no byte
        } else {
            PutUtf8(out, u);
        }
    }
    return out;
}
