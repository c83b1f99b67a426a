#pragma once

// A byte-at-a-time XML tokenizer for the radio's trace dictionaries and the configuration document of a CVL file.
// It knows elements, text, attributes in double quotes, the references &#N; &amp; &gt; &lt; in text, and passes
// over processing instructions, declarations and comments. After an event the token holds the event's text.

#include "LyraxLog.h"

#include <cstdint>

enum XmlEvent : int32_t {
    XML_EVENT_NONE = 0,
    XML_EVENT_ERROR = 1,
    XML_EVENT_ELEMENT_START = 2,
    XML_EVENT_ELEMENT_END = 3,
    XML_EVENT_TEXT = 4,
    XML_EVENT_ATTRIBUTE_NAME = 5,
    XML_EVENT_ATTRIBUTE_VALUE = 6,
};

class XmlParser
{
public:
    static constexpr uint32_t kTokenBytes = 512;     // 511 characters and the NUL
    static constexpr uint32_t kReferenceBytes = 16;  // 15 characters and the NUL

    explicit XmlParser(LyraxLogSwitch log);

    // Feeds one byte. After an error the caller feeds no further bytes (the parser answers errors to them).
    XmlEvent Deserialize(uint8_t byte);
    // The text of the last event, NUL-terminated.
    const char *GetToken() const { return m_token; }
    uint32_t GetTokenLength() const { return m_tokenLength; }

private:
    enum State {
        OutsideMarkup,
        TagName,
        ElementContent,
        InsideStartTag,
        AttributeName,
        BeforeAttributeValue,
        AttributeValue,
        ProcessingInstruction,
        EndTagName,
        DeclarationOrComment,
        CharacterReference,
    };

    bool AppendDataByte(uint8_t byte);
    // Ends the token (writes its NUL); the next byte appended starts a new one.
    void EndToken();
    void ClearToken();
    XmlEvent DecodeReference();

    LyraxLogSwitch m_log;
    State m_state = OutsideMarkup;
    char m_token[kTokenBytes];
    uint32_t m_tokenLength = 0;
    bool m_tokenEnded = false;
    char m_reference[kReferenceBytes];
    uint32_t m_referenceLength = 0;
    uint32_t m_depth = 0;
    bool m_failed = false;
};
