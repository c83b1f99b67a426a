#pragma once

// The radio's trace dictionaries and the rendering of one trace through them. The radio sends a trace index and raw
// argument bytes; the host maps the index to a printf-like text loaded from an XML dictionary (one for application
// traces, one for MAC traces) and renders it. The dictionary text is never handed to the C library as a format:
// each specifier in it is checked and rebuilt as exactly one conversion with a capped width.

#include "LyraxCallbacks.h"

#include <cstdint>

class Trace;

struct TraceEntry
{
    uint16_t index;
    char *text;
};

class TraceDatabase
{
public:
    static constexpr uint32_t kCapacity = 3000;
    static constexpr uint32_t kElementNameBytes = 32; // the first 31 characters of an element's name

    TraceDatabase(MemoryManagerInterface *allocator, LyraxLogSwitch log, LockFactoryInterface *lockFactory);
    ~TraceDatabase();
    TraceDatabase(const TraceDatabase &) = delete;
    TraceDatabase &operator=(const TraceDatabase &) = delete;

    // Replaces the dictionary with the file's index/string pairs; the read function is asked for one byte at a time
    // at offsets 0, 1, 2, ... 0 when the end tag of root was read, 1 otherwise (the entries read so far stay).
    int32_t LoadTraceFile(LyraxReadFunction read, void *context) { return Load(false, read, context); }
    int32_t LoadMacTraceFile(LyraxReadFunction read, void *context) { return Load(true, read, context); }
    int32_t InsertTrace(uint16_t index, const char *text);
    int32_t InsertMacTrace(uint16_t index, const char *text);
    // The text of an entry with that index, or null. The text stays valid until the next load of that dictionary.
    const char *FindTrace(uint16_t index);
    const char *FindMacTrace(uint16_t index);

    uint32_t GetCount(bool mac) const { return (mac ? m_mac : m_app).count; }
    // Entry i of a dictionary in load order, or null past its count.
    const TraceEntry *GetEntry(bool mac, uint32_t i) const
    {
        const Dictionary &d = mac ? m_mac : m_app;
        return i < d.count ? &d.entries[i] : nullptr;
    }

private:
    friend class InternalLogicRepository;
    friend class TraceFormatter;

    struct Dictionary
    {
        TraceEntry *entries = nullptr;
        uint32_t count = 0;
    };

    int32_t Load(bool mac, LyraxReadFunction read, void *context);
    int32_t InsertLocked(Dictionary &dictionary, uint16_t index, const char *text);
    const char *FindLocked(const Dictionary &dictionary, uint16_t index) const;
    void FreeTexts(Dictionary &dictionary);

    MemoryManagerInterface *m_allocator;
    LyraxLogSwitch m_log;
    LockFactoryInterface *m_lockFactory;
    LockInterface *m_lock = nullptr;
    Dictionary m_app;
    Dictionary m_mac;
};

// Renders one trace into an output area. Lives for one trace; the caller holds the dictionary lock throughout.
class TraceFormatter
{
public:
    static constexpr uint32_t kSpecifierBytes = 64; // '%' and up to 62 further characters, and the NUL
    // Widths above this are rendered at this width: no line is longer.
    static constexpr uint32_t kLargestWidth = 512;

    TraceFormatter(MemoryManagerInterface *allocator, TraceDatabase *database, bool mac, char *output,
                   uint32_t capacity, LyraxLogSwitch log);

    // Renders the entry with that index over the trace's arguments; false on any failure (the output then holds
    // what was rendered so far).
    bool Format(uint16_t index, Trace *trace);

private:
    bool OutputChar(char c);
    bool AppendFormatParameter(char c);
    bool FormatInternal(Trace *trace, char conversion);
    void FormatArgument(char conversion, const char *flags, uint32_t width, int kind, int64_t number,
                        const char *text);

    MemoryManagerInterface *m_allocator;
    TraceDatabase *m_database;
    bool m_mac;
    char *m_output;
    uint32_t m_capacity;
    uint32_t m_length = 0;
    LyraxLogSwitch m_log;
    bool m_inSpecifier = false;
    char m_specifier[kSpecifierBytes];
    uint32_t m_specifierLength = 0;
};
