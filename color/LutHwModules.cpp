#include "LutHwModules.h"

#include <QDebug>

#include <cstring>

namespace {

// k with n = 2^k + 1, or -1.
int moduleOrder(quint32 n)
{
    for (int k = 1; k <= 5; ++k) {
        if (n == (1u << k) + 1)
            return k;
    }
    return -1;
}

} // namespace

bool isHwModuleGridSize(quint32 n)
{
    return moduleOrder(n) > 0 && n <= LutModules::kLargestGrid;
}

quint32 hwModuleImageLength(quint32 n)
{
    return n * (n + 1) * (n + 1) * 4;
}

quint32 lut3DToHwModules(const quint8 *words, quint32 n, quint8 *image)
{
    if (!isHwModuleGridSize(n) || !words || !image) {
        qDebug() << "Incorrect hw lut module size" << n;
        return 0;
    }
    std::memset(image, 0xFF, LutModules::kImageBytes);

    const int s = moduleOrder(n) - 1;
    const quint32 half = (n - 1) / 2 + 1; // points of an even axis: 2^(k-1) + 1
    const quint32 odd = 1u << s;          // points of an odd axis: 2^(k-1)
    const quint8 *word = words;
    for (quint32 r = 0; r < n; ++r) {
        for (quint32 g = 0; g < n; ++g) {
            for (quint32 b = 0; b < n; ++b, word += 4) {
                const quint32 r2 = r / 2;
                const quint32 g2 = g / 2;
                const quint32 bank = 2 * (g % 2) + (r % 2);
                quint32 slot = 0;
                switch (bank) {
                case 0: slot = b * half * half + g2 * half + r2; break;
                case 1: slot = b * odd * half + g2 * odd + r2; break;
                case 2: slot = b * odd * half + r2 * odd + g2; break;
                default: slot = b * odd * odd + g2 * odd + r2; break;
                }
                std::memcpy(image + (slot * 4 + bank) * 4, word, 4);
            }
        }
    }
    return hwModuleImageLength(n);
}
