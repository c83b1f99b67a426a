#pragma once

#include <QString>
#include <QtGlobal>

// One usage event as the window fills it in before a send. It is a plain value: the client gets a copy, so the
// window may reuse its record at once.
struct AnalyticsEvent
{
    QString category;
    QString action;
    QString label;      // empty: no "el" field is sent
    qint32 value = -1;  // -1: no "ev" field is sent

    bool operator==(const AnalyticsEvent &o) const
    {
        return category == o.category && action == o.action && label == o.label && value == o.value;
    }
    bool operator!=(const AnalyticsEvent &o) const { return !(*this == o); }
};
