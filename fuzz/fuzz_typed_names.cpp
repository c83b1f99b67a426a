// libFuzzer target: names a user types, and the code that cuts and encodes them for a unit: the transmitter's
// on-screen name (the name dialog's line edit, the 10 bytes it hands out, the worker's stored copy and what the
// dialog shows of it again), the cut of UTF-8 at a whole character, and preset names in the 16-byte field of a LUT
// file system entry (written, serialised, read back for LUT and frequency presets).
//
// Checked against a UTF-8 reading written here: every cut is a prefix of the text's UTF-8 of at most its field's
// size, ends at a character boundary (the byte after it is no continuation byte), and is the longest such prefix;
// what a valid text is cut to is valid UTF-8; the worker keeps exactly what the dialog handed out (up to a typed
// NUL); a preset name read back from its entry is the cut name; the entry's other fields are kept.
//
// Input: byte 0 bit 0 chooses how the rest is read: as UTF-8, or as UTF-16 code units (low byte first), so that
// lone surrogates and NULs can be typed too; bits 1-7 the byte limit of the plain cut (0 to 127).
#include "FuzzCheck.h"
#include "FuzzSeams.h"
#include "LutFileSystem.h"
#include "SettingDialogs.h"
#include "VornCommsThread.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <cstring>

namespace {

bool continuation(quint8 b)
{
    return (b & 0xC0) == 0x80;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUtf8(const QByteArray &bytes)
{
    int i = 0;
    const int n = bytes.size();
    while (i < n) {
        const quint8 b = quint8(bytes[i]);
        int extra;
        quint32 cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const quint8 c = quint8(bytes[i + k]);
            if (!continuation(c))
                return false;
            cp = cp << 6 | (c & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// The longest prefix of whole of at most max bytes that the byte after it (if any) does not continue.
QByteArray wholeCharacters(const QByteArray &whole, int max)
{
    int n = std::min(max, whole.size());
    while (n > 0 && n < whole.size() && continuation(quint8(whole[n])))
        --n;
    return whole.left(n);
}

// The cut of whole as one of at most max bytes: its prefix, ending at a character boundary, the longest such.
void checkCut(const QByteArray &cut, const QByteArray &whole, int max)
{
    check(cut.size() <= max && whole.startsWith(cut));
    if (cut.size() == whole.size())
        return;
    // The byte after the cut starts a character, or nothing could be kept.
    check(cut.isEmpty() || !continuation(quint8(whole[cut.size()])));
    // Longest: every byte up to the limit after the cut continues the character that did not fit.
    for (int i = cut.size() + 1; i <= max && i < whole.size(); ++i)
        check(continuation(quint8(whole[i])));
    if (validUtf8(whole))
        check(validUtf8(cut));
}

class FuzzWorker : public VornCommsThread
{
};

FuzzClock g_clock;
FuzzScriptedUsb g_usb;

} // namespace

// Fontconfig, which the line edit's font brings in, keeps its caches until the process ends: not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static FuzzWorker *worker = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
    static osdnamedialog *dialog = new osdnamedialog;
    static QLineEdit *edit = dialog->findChild<QLineEdit *>(QStringLiteral("TxOsdNameLineEdit"));
    check(edit != nullptr);

    const QByteArray raw(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QString typed;
    if (data[0] & 1) {
        for (int i = 0; i + 1 < raw.size(); i += 2)
            typed.append(QChar(ushort(quint8(raw[i]) | quint8(raw[i + 1]) << 8)));
    } else {
        typed = QString::fromUtf8(raw.constData(), raw.size());
    }
    const int limit = data[0] >> 1;

    // The plain cut, over the raw bytes and over the typed text's UTF-8.
    checkCut(raw.left(utf8WholePrefix(raw, limit)), raw, limit);
    const QByteArray typedUtf8 = typed.toUtf8();
    checkCut(typedUtf8.left(utf8WholePrefix(typedUtf8, limit)), typedUtf8, limit);

    // The on-screen name: typed into the dialog, handed to the worker, shown again.
    edit->setText(typed);
    const QByteArray shown = edit->text().toUtf8();
    char chosen[osdnamedialog::kNameBytes + 1];
    std::memset(chosen, 0x5A, sizeof chosen);
    dialog->getOsdName(chosen);
    check(chosen[osdnamedialog::kNameBytes] == 0x5A); // nothing past the 10 bytes
    chosen[osdnamedialog::kNameBytes] = 0;
    const QByteArray handed(chosen, osdnamedialog::kNameBytes);
    // The bytes handed out are the cut of the shown text, zero-filled behind it.
    const QByteArray handedCut = wholeCharacters(shown, osdnamedialog::kNameBytes);
    checkCut(handedCut, shown, osdnamedialog::kNameBytes);
    check(handed == handedCut + QByteArray(osdnamedialog::kNameBytes - handedCut.size(), '\0'));

    const QByteArray sent(chosen, int(std::strlen(chosen)));
    worker->requestOsdName(QString::fromUtf8(sent));
    char stored[31];
    std::memset(stored, 0x5A, sizeof stored);
    worker->getOsdName(stored);
    check(stored[30] == 0);
    check(QByteArray(stored) == QString::fromUtf8(sent).toUtf8().left(30));
    // Qt's fromUtf8 passes over a byte order mark at the start: an invisible U+FEFF typed first does not reach the unit.
    if (validUtf8(sent))
        check(QByteArray(stored) == (sent.startsWith("\xEF\xBB\xBF") ? sent.mid(3) : sent));
    dialog->setOsdName(stored);
    check(edit->text() == QString::fromUtf8(stored).left(osdnamedialog::kNameBytes));

    // A preset name in its entry, and back.
    Preset3DLUTStruct record;
    record.name = typed;
    record.lutSize = 33;
    record.hwSize = 17;
    record.slot = 4;
    PresetEntryStruct entry;
    LutFileSystem::fillLutEntryMeta(record, entry);
    const QByteArray field(reinterpret_cast<const char *>(entry.meta.data()), LutFs::kNameBytes);
    const QByteArray cutName = wholeCharacters(typedUtf8, LutFs::kNameBytes);
    checkCut(cutName, typedUtf8, LutFs::kNameBytes);
    check(field == cutName + QByteArray(LutFs::kNameBytes - cutName.size(), '\0'));
    check(entry.meta[16] == 33 && entry.meta[17] == 17 && entry.meta[18] == 4);
    for (int i = 19; i < LutFs::kMetaSize; ++i)
        check(entry.meta[size_t(i)] == 0xFF);
    entry.marker = LutFs::kEntryMarker;
    entry.type = LutFs::kType3DLut;
    entry.checksum = LutFileSystem::entryChecksum(entry);
    const PresetEntryStruct back = LutFileSystem::parseEntry(LutFileSystem::serializeEntry(entry));
    check(back == entry);
    Preset3DLUTStruct readBack;
    LutFileSystem::lutRecordFromEntry(readBack, back);
    check(readBack.name == QString::fromUtf8(cutName.left(cutName.indexOf('\0') < 0 ? cutName.size() : cutName.indexOf('\0'))));
    check(readBack.lutSize == 33 && readBack.hwSize == 17 && readBack.slot == 4);
    FreqPresetStruct preset;
    LutFileSystem::presetFromEntry(preset, back);
    check(preset.name == readBack.name);

    // Whatever bytes a unit's entry holds, its name reads as at most the 16 bytes.
    PresetEntryStruct foreign;
    for (int i = 0; i < LutFs::kMetaSize && i < raw.size(); ++i)
        foreign.meta[size_t(i)] = quint8(raw[i]);
    Preset3DLUTStruct fromUnit;
    LutFileSystem::lutRecordFromEntry(fromUnit, foreign);
    check(fromUnit.name.size() <= LutFs::kNameBytes);
    return 0;
}
