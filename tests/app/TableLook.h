#pragma once

#include <QtTest>
#include <QtWidgets>

// The look the form gives the tables whose rows the window makes itself (the upgrade components, the pairing
// tables): plain frame, alternating rows, no editing, no sorting, no pen for the grid, the last column stretched.
// Callers return when QTest::currentTestFailed() says a check here failed.
inline void verifyWindowFilledTableLook(const QTableWidget *t)
{
    QVERIFY(t->alternatingRowColors());
    QCOMPARE(t->frameShape(), QFrame::StyledPanel);
    QCOMPARE(t->frameShadow(), QFrame::Plain);
    QCOMPARE(t->lineWidth(), 1);
    QCOMPARE(t->midLineWidth(), 0);
    QCOMPARE(t->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(t->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!t->tabKeyNavigation());
    QVERIFY(!t->showDropIndicator());
    QVERIFY(!t->dragDropOverwriteMode());
    QVERIFY(t->showGrid());
    QCOMPARE(t->gridStyle(), Qt::NoPen);
    QVERIFY(t->isCornerButtonEnabled());
    QVERIFY(!t->autoFillBackground());
    QVERIFY(!t->isSortingEnabled());
    QVERIFY(!t->horizontalHeader()->cascadingSectionResizes());
    QVERIFY(!t->horizontalHeader()->highlightSections());
    QVERIFY(t->horizontalHeader()->stretchLastSection());
}
