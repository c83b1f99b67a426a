/*
 * Reads whole files for the LUT readers and scans numbers, words and literals out of text. Each
 * reader first opens and measures the file, compares the length with its limit, and only then
 * reads. The scanners work on a local copy of the position and store it on success, so a failed
 * match leaves the caller's position where it was and another form can be tried there.
 */
#include "LutFileAccess.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <climits>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace {

// Opens by the path's UTF-8 form on every platform (std::filesystem converts it to the platform's wide form).
bool openSized(const char *path, std::ifstream &file, std::uint64_t &length)
{
    if (!path)
        return false;
    std::error_code error;
    const std::filesystem::path p = std::filesystem::u8path(path);
    // Refuses directories and pipes, which have no usable length. The error_code form makes a
    // missing path return false instead of throwing.
    if (!std::filesystem::is_regular_file(p, error))
        return false;
    file.open(p, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0)
        return false;
    file.seekg(0, std::ios::beg);
    length = std::uint64_t(end);
    return true;
}

bool readAll(std::ifstream &file, char *to, std::uint64_t length)
{
    file.read(to, std::streamsize(length));
    // A file that shrank after it was measured gives a short count and fails.
    return std::uint64_t(file.gcount()) == length;
}

} // namespace

bool readFileToBuffer(const char *path, std::uint8_t *buffer, std::uint64_t &size)
{
    std::ifstream file;
    std::uint64_t length = 0;
    // size is the capacity on entry and is overwritten only after a complete read, so it keeps its
    // value on failure.
    if (!buffer || !openSized(path, file, length) || length > size)
        return false;
    if (!readAll(file, reinterpret_cast<char *>(buffer), length))
        return false;
    size = length;
    return true;
}

bool readFileToBuffer(const char *path, std::vector<std::uint8_t> &bytes, std::uint64_t cap, std::uint64_t &size)
{
    std::ifstream file;
    std::uint64_t length = 0;
    if (!openSized(path, file, length) || length > cap)
        return false;
    try {
        bytes.resize(std::size_t(length));
    } catch (const std::bad_alloc &) {
        return false;
    }
    // On failure here the vector keeps its new length, and its contents must not be used.
    if (!readAll(file, reinterpret_cast<char *>(bytes.data()), length))
        return false;
    size = length;
    return true;
}

LutFileRead readLutText(const char *path, std::uint64_t cap, std::vector<char> &text)
{
    std::ifstream file;
    std::uint64_t length = 0;
    if (!openSized(path, file, length))
        return LutFileRead::CannotOpen;
    if (length > cap)
        return LutFileRead::TooLarge;
    try {
        text.resize(std::size_t(length));
    } catch (const std::bad_alloc &) {
        // A failed allocation is reported as too large, so the caller doesn't mistake it for an
        // unopenable file.
        return LutFileRead::TooLarge;
    }
    if (!readAll(file, text.data(), length))
        return LutFileRead::CannotOpen;
    return LutFileRead::Ok;
}

namespace LutScan {

bool isSpace(char c)
{
    // Spelled out because std::isspace depends on the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skipSpace(const char *&at, const char *end)
{
    while (at < end && isSpace(*at))
        ++at;
}

namespace {

bool hasExponentSign(const char *from, const char *to, char marker1, char marker2)
{
    // Stopping one short of the end keeps p[1] inside the range.
    for (const char *p = from; p + 1 < to; ++p)
        if ((*p == marker1 || *p == marker2) && p[1] == '-')
            return true;
    return false;
}

} // namespace

bool floatField(const char *&at, const char *end, float &value)
{
    const char *p = at;
    skipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p < end && (*p == '+' || *p == '-'))
        return false; // from_chars would take a second sign that scanf refuses
    // Hexadecimal floats as strtof reads them: "0x1.8p1".
    const bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')
                     && (std::isxdigit(static_cast<unsigned char>(p[2])) || p[2] == '.');
    // from_chars takes hexadecimal digits without their "0x". When no hexadecimal digit or point
    // follows the prefix, the decimal form reads just the "0" and stops at the "x".
    const char *digits = hex ? p + 2 : p;
    const std::chars_format format = hex ? std::chars_format::hex : std::chars_format::general;
    float v = 0.0f;
    auto [stop, error] = std::from_chars(digits, end, v, format);
    if (error == std::errc::result_out_of_range) {
        // What strtof gives: the nearest float through double, else zero for a tiny number, infinity for a huge one.
        double d = 0.0;
        // Out of range doesn't say whether the number was too large or too small, so the sign of
        // the exponent decides once double fails too: "1e-400" gives 0 and "1e400" infinity. stop
        // already marks the end of the number, so the sign search can't run into later text.
        auto wide = std::from_chars(digits, end, d, format);
        if (wide.ec == std::errc())
            v = float(d);
        else
            v = hasExponentSign(digits, stop, hex ? 'p' : 'e', hex ? 'P' : 'E') ? 0.0f : HUGE_VALF;
    } else if (error != std::errc()) {
        return false;
    }
    value = negative ? -v : v;
    at = stop;
    return true;
}

bool intField(const char *&at, const char *end, int &value)
{
    const char *p = at;
    skipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // A digit must follow the sign directly, so "- 5" fails.
    if (p >= end || *p < '0' || *p > '9')
        return false;
    long long v = 0;
    // Digits past the limit are still consumed but no longer added, so v can't overflow and the
    // position ends after the whole number. "99999999999" stops growing at 9999999999 and becomes
    // INT_MAX below.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (v <= INT_MAX)
            v = v * 10 + (*p - '0');
    if (negative)
        v = -v;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
    at = p;
    return true;
}

bool wordField(const char *&at, const char *end, std::string_view &word)
{
    const char *p = at;
    skipSpace(p, end);
    const char *start = p;
    while (p < end && !isSpace(*p))
        ++p;
    if (p == start)
        return false;
    // The word points into the caller's text and is valid only as long as that buffer is.
    word = std::string_view(start, std::size_t(p - start));
    at = p;
    return true;
}

bool literal(const char *&at, const char *end, std::string_view text)
{
    // The length is compared first, so the view is never built past the end.
    if (std::size_t(end - at) < text.size() || std::string_view(at, text.size()) != text)
        return false;
    at += text.size();
    return true;
}

} // namespace LutScan
