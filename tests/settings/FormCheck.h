#pragma once

// Checks a dialog against its form as transcribed in a suite: each widget's class, parent, place and words.
#include "../app/LabelFit.h"

#include <QtTest>
#include <QtWidgets>

struct FormWidget
{
    const char *name;
    const char *className;
    const char *parent; // object name of the parent widget
    int x, y, w, h;
    QString words; // a button or label its text (rich text as plain, line breaks \n), a group box its title, a combo its items joined by |
};

inline QString widgetWords(QWidget *w)
{
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->textFormat() != Qt::RichText)
            return label->text();
        QTextDocument doc;
        doc.setHtml(label->text());
        QString text = doc.toRawText();
        text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return text;
    }
    if (auto *table = qobject_cast<QTableWidget *>(w)) {
        QStringList headers;
        for (int c = 0; c < table->columnCount(); ++c)
            headers << table->horizontalHeaderItem(c)->text();
        return headers.join(QLatin1Char('|'));
    }
    return QString();
}

inline void checkForm(QDialog &dialog, const QVector<FormWidget> &widgets)
{
    for (const FormWidget &f : widgets) {
        QWidget *w = dialog.findChild<QWidget *>(QLatin1String(f.name));
        QVERIFY2(w, f.name);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), QString::fromLatin1(f.className));
        QCOMPARE(w->parentWidget()->objectName(), QString::fromLatin1(f.parent));
        QCOMPARE(w->geometry(), QRect(f.x, f.y, f.w, f.h));
        QCOMPARE(widgetWords(w), f.words);
        QCOMPARE(w->font().family(), QStringLiteral("Arial"));
    }
}

// Empty when the label shows its whole text, else what it lacks (measured with Arial's metrics).
inline QString labelClipped(QLabel *label)
{
    if (!hasArialMetrics(label))
        return QString();
    return labelTextClipped(label);
}
