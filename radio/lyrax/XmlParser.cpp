/*
 * Turns a stream of bytes into element, text and attribute events with a state machine that
 * answers each byte with at most one event. Names, texts and values share one token buffer. Ending
 * a token only marks it, so the caller can read it after the event, and the next appended byte
 * clears it; a caller that needs it longer must copy it first. For "<a>x</a>" the events are start
 * "a", text "x" and end "a". Once an error has occurred, each further byte is answered with an
 * error.
 */
#include "XmlParser.h"

#include <cstring>

XmlParser::XmlParser(LyraxLogSwitch log) : m_log(log)
{
    m_token[0] = '\0';
    m_reference[0] = '\0';
}

void XmlParser::ClearToken()
{
    m_tokenLength = 0;
    m_tokenEnded = false;
    m_token[0] = '\0';
}

// Marks the token as finished but leaves its text and length in place for the caller. The flag
// also tells the states whether anything has been collected since the last event.
void XmlParser::EndToken()
{
    m_token[m_tokenLength] = '\0';
    m_tokenEnded = true;
}

bool XmlParser::AppendDataByte(uint8_t byte)
{
    // A token that was handed out with an event is kept until the next byte of text needs the room.
    if (m_tokenEnded)
        ClearToken();
    // The last byte is reserved for the NUL, so the 512th character of a token is an error, not a
    // cut.
    if (m_tokenLength + 1 >= kTokenBytes) {
        LyraxLog(m_log, "XmlParser::AppendDataByte: internal buffer is full\n");
        return false;
    }
    m_token[m_tokenLength++] = static_cast<char>(byte);
    m_token[m_tokenLength] = '\0';
    return true;
}

// Appends the decoded byte to the running text and reports no event, so "a&amp;b" arrives as the
// single text "a&b". A decoded '<' is plain text and opens no tag.
XmlEvent XmlParser::DecodeReference()
{
    m_reference[m_referenceLength] = '\0';
    int value = -1;
    // A lone "#" has no digits; it falls to the name comparisons and is refused there.
    if (m_reference[0] == '#' && m_referenceLength > 1) {
        // Decimal only: the byte of the number's low 8 bits.
        unsigned number = 0;
        bool digits = true;
        for (uint32_t i = 1; i < m_referenceLength; ++i) {
            const char c = m_reference[i];
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            // The mask keeps long numbers from overflowing and leaves the low 8 bits exact. "#65"
            // gives 'A', and so does "#321", since 321 - 256 = 65.
            number = (number * 10 + unsigned(c - '0')) & 0xFFFFFFu;
        }
        if (digits)
            value = int(number & 0xFF);
    } else if (std::strcmp(m_reference, "amp") == 0) {
        value = '&';
    } else if (std::strcmp(m_reference, "gt") == 0) {
        value = '>';
    } else if (std::strcmp(m_reference, "lt") == 0) {
        value = '<';
    }
    if (value < 0) {
        LyraxLog(m_log, "XmlParser::Deserialize: unknown escaped character %s\n", m_reference);
        return XML_EVENT_ERROR;
    }
    return AppendDataByte(static_cast<uint8_t>(value)) ? XML_EVENT_NONE : XML_EVENT_ERROR;
}

XmlEvent XmlParser::Deserialize(uint8_t byte)
{
    // The states return from many places; the lambda gathers those returns so that an error is
    // recorded once, below.
    const XmlEvent event = [&]() -> XmlEvent {
        if (m_failed)
            return XML_EVENT_ERROR;
        switch (m_state) {
        case OutsideMarkup:
            if (byte == '<') {
                m_state = TagName;
                // A leftover token is dropped so that a name starts empty. Coming from
                // ElementContent it is only ended, because the text event still has to be read.
                ClearToken();
            }
            return XML_EVENT_NONE;

        case TagName:
            if (byte == '>') {
                if (m_tokenEnded)
                    ClearToken(); // "<>": an element start with an empty name
                EndToken();
                m_state = ElementContent;
                return XML_EVENT_ELEMENT_START;
            }
            if (byte == '/') {
                // True for "<a/>", where the slash also ends the name and the start is reported
                // now. False for "</a>", where nothing has been collected since '<'.
                const bool named = m_tokenLength > 0 && !m_tokenEnded;
                if (named)
                    EndToken();
                m_state = EndTagName;
                // The name stays readable for the caller; the end tag's name starts a new token.
                if (!named)
                    ClearToken();
                return named ? XML_EVENT_ELEMENT_START : XML_EVENT_NONE;
            }
            if (byte == ' ') {
                const bool named = m_tokenLength > 0 && !m_tokenEnded;
                EndToken();
                m_state = InsideStartTag;
                // The start is reported at the space, before any attribute, so the '>' that later
                // closes the tag gives no event.
                return named ? XML_EVENT_ELEMENT_START : XML_EVENT_NONE;
            }
            if (byte == '?') {
                m_state = ProcessingInstruction;
                return XML_EVENT_NONE;
            }
            if (byte == '!') {
                m_state = DeclarationOrComment;
                // Counts the '<' still open inside the declaration, so that only its own '>' ends
                // it.
                m_depth = 0;
                return XML_EVENT_NONE;
            }
            return AppendDataByte(byte) ? XML_EVENT_NONE : XML_EVENT_ERROR;

        case ElementContent:
            if (byte == '<') {
                // Without characters there is no text event: in "<a></a>" the token is still the
                // ended name. Blanks do count, so a line break between two start tags is reported
                // as text.
                const bool text = m_tokenLength > 0 && !m_tokenEnded;
                EndToken();
                m_state = TagName;
                return text ? XML_EVENT_TEXT : XML_EVENT_NONE;
            }
            if (byte == '&') {
                m_state = CharacterReference;
                m_referenceLength = 0;
                m_reference[0] = '\0';
                return XML_EVENT_NONE;
            }
            return AppendDataByte(byte) ? XML_EVENT_NONE : XML_EVENT_ERROR;

        case InsideStartTag:
            if (byte == '/') {
                // For a tag such as <a b="c"/> the '>' that follows reports the end of the
                // element, with an empty name.
                m_state = EndTagName;
                EndToken();
                return XML_EVENT_NONE;
            }
            if (byte == '>') {
                m_state = ElementContent;
                EndToken();
                return XML_EVENT_NONE;
            }
            if (byte == ' ')
                return XML_EVENT_NONE;
            m_state = AttributeName;
            // This byte is already the first letter of the attribute's name.
            return AppendDataByte(byte) ? XML_EVENT_NONE : XML_EVENT_ERROR;

        case AttributeName:
            if (byte == '=') {
                EndToken();
                m_state = BeforeAttributeValue;
                return XML_EVENT_ATTRIBUTE_NAME;
            }
            if (byte == ' ')
                return XML_EVENT_NONE;
            return AppendDataByte(byte) ? XML_EVENT_NONE : XML_EVENT_ERROR;

        case BeforeAttributeValue:
            if (byte == '"') {
                m_state = AttributeValue;
                return XML_EVENT_NONE;
            }
            if (byte == ' ')
                return XML_EVENT_NONE;
            LyraxLog(m_log, "XmlParser::Deserialize: unexpected character while reading attribute value\n");
            return XML_EVENT_ERROR;

        case AttributeValue:
            if (byte == '"') {
                // For "" the token is still the attribute's ended name, so an empty value gives no
                // event.
                const bool value = m_tokenLength > 0 && !m_tokenEnded;
                EndToken();
                m_state = InsideStartTag;
                return value ? XML_EVENT_ATTRIBUTE_VALUE : XML_EVENT_NONE;
            }
            return AppendDataByte(byte) ? XML_EVENT_NONE : XML_EVENT_ERROR;

        case ProcessingInstruction:
            if (byte == '>')
                m_state = OutsideMarkup;
            return XML_EVENT_NONE;

        case EndTagName:
            if (byte == '>') {
                if (m_tokenEnded)
                    ClearToken(); // "<a/>": the end tag has no name of its own
                EndToken();
                // After an end tag the parser is outside markup even within a parent element, so
                // text up to the next '<' is skipped.
                m_state = OutsideMarkup;
                return XML_EVENT_ELEMENT_END;
            }
            return AppendDataByte(byte) ? XML_EVENT_NONE : XML_EVENT_ERROR;

        case DeclarationOrComment:
            if (byte == '<') {
                // In "<!DOCTYPE r [<!ELEMENT r ANY>]>" the inner '<' raises the depth to 1, the
                // inner '>' lowers it to 0, and the last '>' ends the declaration.
                ++m_depth;
            } else if (byte == '>') {
                if (m_depth == 0)
                    m_state = OutsideMarkup;
                else
                    --m_depth;
            }
            return XML_EVENT_NONE;

        case CharacterReference:
            if (byte == ';') {
                // Set before decoding, so the text goes on where the reference interrupted it.
                m_state = ElementContent;
                return DecodeReference();
            }
            if (m_referenceLength + 1 >= kReferenceBytes) {
                LyraxLog(m_log, "XmlParser::Deserialize: escaped character is too long\n");
                return XML_EVENT_ERROR;
            }
            m_reference[m_referenceLength++] = static_cast<char>(byte);
            return XML_EVENT_NONE;
        }
        return XML_EVENT_NONE;
    }();
    if (event == XML_EVENT_ERROR)
        m_failed = true;
    return event;
}
