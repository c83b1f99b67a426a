#pragma once

// Helpers of the LUT suites: the library's diagnostics captured while a case runs, big-endian words read back from
// packed bytes, and the expected grids the OCIO fixture script wrote.
#include "LutDiagnostics.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Collects every diagnostic text while it lives, and puts the previous sink back afterwards.
class LutDiagnosticCapture
{
public:
    LutDiagnosticCapture() { setLutDiagnosticSink(&LutDiagnosticCapture::take, this, &previous_, &previousContext_); }
    ~LutDiagnosticCapture() { setLutDiagnosticSink(previous_, previousContext_); }
    LutDiagnosticCapture(const LutDiagnosticCapture &) = delete;
    LutDiagnosticCapture &operator=(const LutDiagnosticCapture &) = delete;

    const std::string &text() const { return text_; }
    QString qtext() const { return QString::fromStdString(text_); }
    void clear() { text_.clear(); }

private:
    static void take(std::string_view text, void *self) { static_cast<LutDiagnosticCapture *>(self)->text_ += text; }
    std::string text_;
    LutDiagnosticSink previous_ = nullptr;
    void *previousContext_ = nullptr;
};

inline std::uint32_t wordAt(const std::uint8_t *data, int index)
{
    const std::uint8_t *p = data + 4 * index;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline int red10(std::uint32_t w) { return int(w >> 20 & 0x3FF); }
inline int green10(std::uint32_t w) { return int(w >> 10 & 0x3FF); }
inline int blue10(std::uint32_t w) { return int(w & 0x3FF); }

// A little-endian float32 file of the fixture script.
inline std::vector<float> readFloats(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> values(std::size_t(bytes.size()) / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t u = 0;
        for (int b = 3; b >= 0; --b)
            u = u << 8 | std::uint8_t(bytes[int(4 * i) + b]);
        std::memcpy(&values[i], &u, 4);
    }
    return values;
}

// The channel word the hardware takes for x, worked out in double precision from the rule (x * 1023 rounded half
// away from zero, limited to 0..1023); an independent check of the packed words.
inline int expected10(double x)
{
    const double v = x * 1023.0;
    if (!(v > 0.0))
        return 0;
    if (v >= 1023.0)
        return 1023;
    return int(v + 0.5);
}
