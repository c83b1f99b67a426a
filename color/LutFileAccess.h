#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Whole-file reads for the LUT readers, bounded before anything is read, and a scanner that matches text the way
// the LUT formats' C readers matched it with sscanf, over a byte range rather than a NUL-terminated string and without
// the process locale (a decimal comma locale must not change what "0.5" means).

namespace LutFileLimits {
// Text forms and CDL: far above any real LUT file (a 49-point .cube of long numbers is about 6 MB), small enough that
// a wrong file chosen by mistake is refused before it is read whole.
constexpr std::uint64_t kTextCap = 64u * 1024u * 1024u;
// u16lergb: the largest file the format accepts, 6 x 48^3 bytes and the five bytes after the last whole entry that
// are ignored.
constexpr std::uint64_t kU16Cap = 6u * 48u * 48u * 48u + 5u;
} // namespace LutFileLimits

// Reads a whole file into a caller's buffer of `size` bytes; a larger file fails before anything is read. On success
// `size` holds the bytes read. A missing or unreadable file fails; the bytes are read as stored.
bool readFileToBuffer(const char *path, std::uint8_t *buffer, std::uint64_t &size);

// Reads a whole file into `bytes`, allocated to its length; a file longer than `cap` fails before anything is read,
// and so does a failed allocation. On success `size` holds the bytes read.
bool readFileToBuffer(const char *path, std::vector<std::uint8_t> &bytes, std::uint64_t cap, std::uint64_t &size);

enum class LutFileRead { Ok, CannotOpen, TooLarge };
// The same read for the text forms, which tell an unopenable file from one that is too large.
LutFileRead readLutText(const char *path, std::uint64_t cap, std::vector<char> &text);

// sscanf-like matching over [at, end). Each function skips leading white space where the matching conversion does,
// advances `at` past what it consumed and returns whether the conversion succeeded.
namespace LutScan {
bool isSpace(char c);
void skipSpace(const char *&at, const char *end);
bool floatField(const char *&at, const char *end, float &value); // %f
bool intField(const char *&at, const char *end, int &value);     // %d (saturating, never undefined)
bool wordField(const char *&at, const char *end, std::string_view &word); // %s
bool literal(const char *&at, const char *end, std::string_view text);    // plain characters, no skipping
} // namespace LutScan
