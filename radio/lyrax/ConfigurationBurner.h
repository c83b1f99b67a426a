#pragma once

// Writes the configuration section of a CVL file (an XML document) into the radio module's storage cells: the module
// first restores part of its storage, then each cell is written as soon as its data is read and read back, and at
// the end the document's version and signature become the module's boot parameters. The document is streamed a byte
// at a time through the XML tokenizer; whatever is read up to the section's end counts.
//
// The reading follows the documents made for this reader to the letter, odd corners included: an element's value is
// the text right after its start tag only (so a cell's mark comes from the text before its first child, and a
// compact first cell writes nothing); a cell id stays selected until the next; data values are found by searching a
// blank from where the last value's parse began (so leading blanks repeat the first value).

#include "BoardWorkers.h"
#include "FirmwareUpgradeApi.h"

#include <cstdint>

class ConfigurationBurner
{
public:
    static constexpr int32_t kPartialRestoreTimeoutMs = 20000;
    static constexpr int32_t kApplyTimeoutMs = 4000;
    static constexpr int32_t kBootParamsTimeoutMs = 8000;
    static constexpr uint16_t kPartialRestoreCommand = 211;
    static constexpr uint16_t kApplyBootParamsCommand = 502;
    static constexpr uint16_t kBootParamsCommand = 1003;
    static constexpr uint32_t kNoCell = 0xFFFFFFFF;
    static constexpr uint32_t kLargestCellId = 0xFFFF;

    enum Element { ElementNone, ElementVersion, ElementSide, ElementSignature, ElementAppCell, ElementId, ElementData };

    ConfigurationBurner(AppBoardWorker *worker, MemoryManagerInterface *allocator, LyraxLogSwitch log);

    // Reads exactly sectionSize bytes through the reader. 0, 1 for the burner's own failures, or a command's code.
    static int32_t BurnConfig(AppBoardWorker *worker, MemoryManagerInterface *allocator, FirmwareImageReader *reader,
                              uint32_t sectionSize, LyraxLogSwitch log);

    int32_t SetElementValue(Element element, const char *text);
    int32_t SetVersion(const char *text);
    int32_t SetSide(const char *text);
    int32_t SetSignature(const char *text);
    int32_t SetStorageCell(const char *text);
    int32_t ApplyBootParams();

    // The bytes of a cell's data text (hexadecimal form when it holds an 'x' or 'X' anywhere, decimal otherwise);
    // false when a value does not parse.
    static bool ParseCellData(const char *text, ByteBuffer *out);

    uint32_t version() const { return m_version; }
    uint32_t side() const { return m_side; }
    uint32_t structureVersion() const { return m_structureVersion; }

private:
    int32_t Run(FirmwareImageReader *reader, uint32_t sectionSize);

    AppBoardWorker *m_worker;
    MemoryManagerInterface *m_allocator;
    LyraxLogSwitch m_log;
    uint32_t m_version = 0;
    bool m_inCell = false;
    uint32_t m_cellId = kNoCell;
    uint32_t m_side = 2;
    uint8_t m_signature[4] = {};
    uint32_t m_signatureLength = 0;
    bool m_signatureRead = false;
    uint32_t m_structureVersion = 0;
};
