#pragma once

#include <QFontInfo>
#include <QLabel>
#include <QString>

// The form's fonts are Arial; measurements only mean something with Arial or its metric twin (fonts-liberation).
inline bool hasArialMetrics(QLabel *label)
{
    label->ensurePolished();
    const QString family = QFontInfo(label->font()).family();
    return family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans");
}

// Empty when the label shows its whole text; else what it would need. Measured as the label itself lays its text out
// (rich text, word wrap), in the font its style sheet gives it, against the label's fixed size in the form.
inline QString labelTextClipped(QLabel *label)
{
    label->ensurePolished();
    const QSize room = label->size();
    QSize need = label->sizeHint();
    if (label->wordWrap())
        need = QSize(label->minimumSizeHint().width(), label->heightForWidth(room.width()));
    if (need.width() <= room.width() && need.height() <= room.height())
        return QString();
    return QStringLiteral("%1 needs %2x%3 for \"%4\", has %5x%6")
        .arg(label->objectName())
        .arg(need.width())
        .arg(need.height())
        .arg(label->text())
        .arg(room.width())
        .arg(room.height());
}
