#pragma once

#include "AnalyticsEvent.h"

#include <QByteArray>
#include <QString>

// The request body of one event in the measurement protocol's form encoding: v, tid, cid, t, ec, ea and, when set,
// el and ev, joined by "&". The same text is what the cache file keeps, one body per line, so the parser below is
// the gate for every line that comes back from disk.
namespace AnalyticsHit {

// Percent-encodes one field value from its UTF-8 bytes. A space stays a space (collectors read it as one), and so
// do the punctuation marks that have no meaning in a form body; "&", "=", "+", "%", "#", control characters and
// every non-ASCII byte are encoded, so no text can add a field, end a cache line or change its meaning.
QByteArray encodeValue(const QString &text);

// The body of one event; the property and client id are the caller's.
QByteArray build(const QString &propertyId, const QString &clientId, const AnalyticsEvent &event);

struct Fields
{
    QString propertyId;
    QString clientId;
    AnalyticsEvent event;
};

// Accepts exactly what build() can produce: the fields in order, v=1, t=event, a property and a client id, an "el"
// only when not empty and an "ev" only as a 32-bit decimal other than -1, values in the encoder's alphabet whose
// decoded bytes are UTF-8. Anything else is not ours and is never sent.
bool parse(const QByteArray &body, Fields *out = nullptr);

} // namespace AnalyticsHit
