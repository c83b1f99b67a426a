// The frequency dialog against its form as transcribed here, the lists it builds from stored blocks for both kinds
// of unit, the exclusion list it gives back, the warnings and the OK rule, and the band buttons.
#include "ConfigFreqChannelsDialog.h"
#include "FormCheck.h"

#include <QtTest>
#include <QtWidgets>

#include <array>

namespace {

using Block = std::array<quint8, kChannelBlockSize>;

// Builds a stored block as the dialog receives it: the hex bytes at the front, zeros behind. The
// hex must fit into kChannelBlockSize bytes, since the copy does not check.
Block blockOf(const QByteArray &hex)
{
    Block b{};
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return b;
}

QByteArray bytesOf(const Block &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), kChannelBlockSize);
}

// The whole block expected from the dialog: the given list followed by zeros up to the block size.
// Comparing full blocks also catches leftovers behind the list.
QByteArray padded(const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return bytes + QByteArray(kChannelBlockSize - bytes.size(), '\0');
}

// Finds a descendant by object name and type. A missing name or a wrong type aborts the whole test
// program through qFatal, so callers can use the result without a null check. QVERIFY would not
// work here because it returns without a value.
template <typename T = QWidget>
T *child(QWidget &dialog, const char *name)
{
    T *w = dialog.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no %s", name);
    return w;
}

QTableWidget *table(QWidget &d)
{
    return child<QTableWidget>(d, "FreqTable");
}

QStringList rowTexts(QWidget &d)
{
    QStringList texts;
    for (int r = 0; r < table(d)->rowCount(); ++r)
        texts << table(d)->item(r, 0)->text();
    return texts;
}

// The check box sits inside a container widget in column 1, so it is searched for below the cell
// widget. It is looked up on every call, so the tests hold no pointer to it while the dialog
// rebuilds its list.
QCheckBox *box(QWidget &d, int row)
{
    return table(d)->cellWidget(row, 1)->findChild<QCheckBox *>();
}

QVector<bool> checks(QWidget &d)
{
    QVector<bool> states;
    for (int r = 0; r < table(d)->rowCount(); ++r)
        states << box(d, r)->isChecked();
    return states;
}

QVector<bool> allBut(int count, const QVector<int> &unchecked)
{
    QVector<bool> c(count, true);
    for (int i : unchecked)
        c[i] = false;
    return c;
}

bool okEnabled(QWidget &d)
{
    return child<QPushButton>(d, "applyButton")->isEnabled();
}

// isVisible() is true only if the dialog itself is on screen. A test that uses this must call
// show() first, or the result is empty whatever the state of the warning.
QString warningShown(QWidget &d)
{
    auto *label = child<QLabel>(d, "warningStatusLabel");
    return label->isVisible() ? label->text() : QString();
}

// Both texts share one label, warningStatusLabel. This one is also the text the label has in a new
// dialog, before a list is built, which is why form() expects it.
const QString kNoChannel = QStringLiteral("WARNING: At least one frequency needs to be enabled!");
// The 14 follows from the 40 MHz form: 28 bytes hold 14 pairs of two bytes.
const QString kTooMany = QStringLiteral("WARNING: At most 14 frequencies can be disabled!");

} // namespace

// Every test builds its own dialog, so no list, button text or bandwidth passes from one to the
// next. Lists come in through showChannels40, or through setChannelData followed by
// showChannels2040, and go out through the matching getter.
class TestFreqChannelsDialog : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        ConfigFreqChannelsDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Frequency Selection"));
        QCOMPARE(d.size(), QSize(490, 510));
        QCOMPARE(d.minimumSize(), QSize(490, 510));
        QCOMPARE(d.maximumSize(), QSize(490, 510));
        const QString dlg = QStringLiteral("ConfigFreqChannelsDialog");
        // Positions are relative to the parent named in each row. checkForm stops at its first
        // mismatch but returns only to here, so the checks below still run.
        checkForm(d, {
            {"closeButton", "QPushButton", "ConfigFreqChannelsDialog", 230, 460, 114, 32, "Cancel"},
            {"applyButton", "QPushButton", "ConfigFreqChannelsDialog", 350, 460, 114, 32, "OK"},
            {"FreqGroupBox", "QGroupBox", "ConfigFreqChannelsDialog", 30, 50, 431, 341, "Select Frequencies:"},
            {"FreqTable", "QTableWidget", "FreqGroupBox", 10, 30, 411, 301, "Frequencies|Enabled"},
            {"warningLabel", "QLabel", "ConfigFreqChannelsDialog", 50, 390, 431, 21,
             "* Select the same frequencies on TX and RX for best performance."},
            // 411 wide, not 291: the line needs about 370 pixels and would be cut otherwise.
            {"broadcastWarningLabel", "QLabel", "ConfigFreqChannelsDialog", 50, 410, 411, 21,
             "* DFS frequencies are not available in Broadcast Transmission Mode."},
            {"unicastMulticastWarningLabel", "QLabel", "ConfigFreqChannelsDialog", 50, 407, 281, 41,
             "* DFS channels will be scanned for 1 minute before they are used for transmission."},
            {"BandGroupBox", "QGroupBox", "ConfigFreqChannelsDialog", 30, 0, 421, 51, "Select Bandwidth:"},
            {"Band40MHzRadioButton", "QRadioButton", "BandGroupBox", 60, 26, 117, 22, "40 MHz"},
            {"Band20MHzRadioButton", "QRadioButton", "BandGroupBox", 260, 26, 117, 22, "20 MHz"},
            {"warningStatusLabel", "QLabel", "ConfigFreqChannelsDialog", 40, 440, 181, 61, kNoChannel},
            {"selectButton", "QPushButton", "ConfigFreqChannelsDialog", 350, 410, 114, 32, "Enable All"},
        });
        QVERIFY(child(d, "warningStatusLabel")->styleSheet().contains(QLatin1String("rgb(255, 0, 0)")));
        // These labels hold rich text, of which checkForm compares only the plain words. The
        // italic style is therefore looked for in the markup itself.
        for (const char *name : {"warningLabel", "broadcastWarningLabel", "unicastMulticastWarningLabel"})
            QVERIFY(child<QLabel>(d, name)->text().contains(QLatin1String("font-style:italic")));
        QTableWidget *t = table(d);
        QCOMPARE(t->frameShadow(), QFrame::Plain);
        QCOMPARE(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(t->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(t->alternatingRowColors());
        QVERIFY(!t->isCornerButtonEnabled());
        QVERIFY(!t->horizontalHeader()->highlightSections());
        QVERIFY(t->horizontalHeader()->stretchLastSection());
        QVERIFY(!t->verticalHeader()->isVisible() || t->verticalHeader()->isHidden());
        QCOMPARE(t->horizontalHeader()->height(), 28);
        QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(t->columnWidth(0), 200);
        QVERIFY(!t->tabKeyNavigation());
        QCOMPARE(t->focusPolicy(), Qt::NoFocus);
        QCOMPARE(t->selectionMode(), QAbstractItemView::NoSelection);
    }

    // Every label shows whole in the dialog as laid out, the red warning in either of its texts.
    void labelsFit()
    {
        // Where Arial's metrics are missing, labelClipped returns an empty text, so these checks
        // then pass without having measured anything.
        ConfigFreqChannelsDialog d;
        d.show();
        for (const char *name : {"warningLabel", "broadcastWarningLabel", "unicastMulticastWarningLabel"})
            QVERIFY2(labelClipped(child<QLabel>(d, name)).isEmpty(), qPrintable(labelClipped(child<QLabel>(d, name))));
        auto *status = child<QLabel>(d, "warningStatusLabel");
        for (const QString &text : {kNoChannel, kTooMany}) {
            // The text is set directly, without bringing the dialog into either state, because
            // only the room in the label is tested here.
            status->setText(text);
            QVERIFY2(labelClipped(status).isEmpty(), qPrintable(labelClipped(status)));
        }
    }

    void list40_data()
    {
        // "stored" is the block given to the dialog and "unchecked" the rows that must open
        // cleared. A row's text carries the DFS mark for kinds 1 and 2; kinds 0 and 3 show the
        // bare frequency.
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QVector<int>>("unchecked");
        const QStringList code4{"5190 MHz", "5230 MHz", "5270 MHz    (DFS)", "5310 MHz    (DFS)", "5510 MHz    (DFS)",
                                "5550 MHz    (DFS)", "5670 MHz    (DFS)", "5755 MHz", "5795 MHz"};
        QTest::newRow("region 4, 5190 excluded") << 4 << QByteArray("383c") << code4 << QVector<int>{0};
        QTest::newRow("a pair that is no channel") << 4 << QByteArray("383d") << code4 << QVector<int>{};
        // B1 B5 is 5795, as 4910 + 5 × 177 = 5795 and 4890 + 5 × 181 = 5795. It clears the last
        // row only if region 9 really gets code 4's table.
        QTest::newRow("unlisted region 9 shows code 4's") << 9 << QByteArray("b1b5") << code4 << QVector<int>{8};
        QTest::newRow("region 3, kind 2 is DFS too")
            << 3 << QByteArray("888c")
            << QStringList{"5190 MHz", "5230 MHz", "5270 MHz    (DFS)", "5310 MHz    (DFS)", "5510 MHz    (DFS)",
                           "5550 MHz    (DFS)", "5590 MHz    (DFS)", "5630 MHz    (DFS)", "5670 MHz    (DFS)"}
            << QVector<int>{6};
    }

    void list40()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, rows);
        QFETCH(QVector<int>, unchecked);
        ConfigFreqChannelsDialog d;
        // The visibility checks below need a dialog on screen, since the children of a hidden
        // dialog all count as not visible.
        d.show();
        const Block b = blockOf(stored);
        d.showChannels40(b.data(), code);
        // With 40 MHz channels only there is no bandwidth to choose, so the band buttons are
        // hidden. The two DFS notes take up overlapping space in the form, so just one of them may
        // show.
        QVERIFY(!child(d, "BandGroupBox")->isVisible());
        QVERIFY(child(d, "unicastMulticastWarningLabel")->isVisible());
        QVERIFY(!child(d, "broadcastWarningLabel")->isVisible());
        QCOMPARE(rowTexts(d), rows);
        QCOMPARE(checks(d), allBut(rows.size(), unchecked));
        QCOMPARE(table(d)->rowHeight(0), 24);
        QCOMPARE(table(d)->cellWidget(0, 1)->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
        QVERIFY(!(table(d)->item(0, 0)->flags() & Qt::ItemIsEditable));
        // OK without changes sends what was stored (the pair that was no channel is gone).
        Block out;
        out.fill(0xEE);
        d.getExcludedChannels40(out.data());
        // The expected bytes are worked out from the rows that should be unchecked and not copied
        // from the stored block. For the pair 38 3D no row is unchecked, so an all-zero block is
        // expected.
        QByteArray expected;
        for (int i : unchecked) {
            // The first four characters of a row's text are its frequency in MHz. "5190 MHz" gives
            // the bytes 56 and 60, which are 38 3C.
            const int f = rows[i].left(4).toInt();
            expected.append(char((f - 4910) / 5)).append(char((f - 4890) / 5));
        }
        QCOMPARE(bytesOf(out), expected + QByteArray(kChannelBlockSize - expected.size(), '\0'));
    }

    // The third generation, region 10: the 40 MHz view's eleven pairs and the 20 MHz view's 24 rows.
    void list2040Views()
    {
        ConfigFreqChannelsDialog d;
        d.show();
        const Block empty{};
        // Length 0 means that nothing is excluded, 10 is the region code, 0 the bandwidth byte for
        // 40 MHz, and true offers the 20 MHz button. The data must be set before showChannels2040
        // builds the list from it.
        d.setChannelData(empty.data(), 0, 10, 0, true);
        d.showChannels2040();
        QVERIFY(child(d, "BandGroupBox")->isVisible());
        QVERIFY(child<QRadioButton>(d, "Band40MHzRadioButton")->isChecked());
        // Each row is named by the middle of its pair: 5180 and 5200 show as 5190. The single
        // channel 5700 has no row in this view.
        QCOMPARE(rowTexts(d), (QStringList{"5190 MHz", "5230 MHz", "5270 MHz    (DFS)", "5310 MHz    (DFS)",
                                           "5510 MHz    (DFS)", "5550 MHz    (DFS)", "5590 MHz    (DFS)",
                                           "5630 MHz    (DFS)", "5670 MHz    (DFS)", "5755 MHz", "5795 MHz"}));
        // One row in this view stands for two 20 MHz channels, so clearing it gives four bytes:
        // 51800 as 58 CA and 52000 as 20 CB.
        box(d, 0)->setChecked(false);
        Block out{};
        quint8 length = 0;
        d.getExcludedChannels(out.data(), &length, false);
        QCOMPARE(int(length), 4);
        QCOMPARE(bytesOf(out), padded("58ca20cb"));

        // The click goes through the button's signal, as a user's would, and must rebuild the
        // table with one row per 20 MHz channel.
        child<QRadioButton>(d, "Band20MHzRadioButton")->click();
        QCOMPARE(d.bandwidth(), 1);
        QVERIFY(d.is20MHzSelected());
        QCOMPARE(table(d)->rowCount(), 24);
        QCOMPARE(checks(d), QVector<bool>(24, true)); // rebuilt from the stored block: the change is dropped
        QCOMPARE(table(d)->item(23, 0)->text(), QStringLiteral("5825 MHz"));
        // Row 0 is now 5180 alone, so the list shrinks to two bytes. The same output block is used
        // again, so the two bytes of 5200 from the first call must have been cleared.
        box(d, 0)->setChecked(false);
        d.getExcludedChannels(out.data(), &length, true);
        QCOMPARE(int(length), 2);
        QCOMPARE(bytesOf(out), padded("58ca"));
    }

    void list2040FromStoredBlock_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("bandwidth");
        QTest::addColumn<QVector<int>>("unchecked");
        QTest::newRow("40 MHz, pair 5190 stored") << QByteArray("58ca20cb") << 4 << 0 << QVector<int>{0};
        // 20 CB is 5200, the upper half of the first pair. A 40 MHz channel needs both halves, so
        // one stored half is enough to uncheck it.
        QTest::newRow("40 MHz, one half stored unchecks the pair") << QByteArray("20cb") << 2 << 0 << QVector<int>{0};
        // 5700 belongs to no pair, so this exclusion can be seen only in the 20 MHz view, as row
        // 18.
        QTest::newRow("20 MHz, 5700 stored") << QByteArray("a8de") << 2 << 1 << QVector<int>{18};
        // Only the first two bytes count. The 5700 stored behind them is not part of the list, so
        // row 18 stays checked.
        QTest::newRow("length shorter than the list") << QByteArray("58caa8de") << 2 << 1 << QVector<int>{0};
        // Every lower half excluded: the first pair comes back checked in the 40 MHz view.
        QTest::newRow("every lower half excluded")
            << QByteArray("58ca" "e8cb" "78cd" "08cf" "d8d6" "68d8" "f8d9" "88db" "18dd" "6ae0" "fae1") << 22 << 0
            << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    }

    void list2040FromStoredBlock()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, length);
        QFETCH(int, bandwidth);
        QFETCH(QVector<int>, unchecked);
        // The dialog is not shown here: isChecked() does not depend on visibility, and nothing
        // else is read.
        ConfigFreqChannelsDialog d;
        const Block b = blockOf(stored);
        d.setChannelData(b.data(), quint8(length), 10, quint8(bandwidth), true);
        d.showChannels2040();
        QCOMPARE(checks(d), allBut(bandwidth ? 24 : 11, unchecked));
    }

    // The radio's bandwidth byte is read as 20 MHz for anything but 0, and the view, the buttons and the list sent
    // all agree: a byte of 2 used to show the 40 MHz pairs with "20 MHz" checked.
    void bandwidthByteNormalised_data()
    {
        // "offered" says whether the 20 MHz button is available, and "rows" tells the views apart:
        // region 10 has 11 pairs or 24 single channels.
        QTest::addColumn<int>("byte");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("twenty");
        QTest::newRow("0") << 0 << true << 11 << false;
        QTest::newRow("1") << 1 << true << 24 << true;
        QTest::newRow("2") << 2 << true << 24 << true;
        QTest::newRow("255") << 255 << true << 24 << true;
        // Not offering 20 MHz hides the button but does not change the view. The byte still
        // selects the 24 rows, and bandwidth() still gives 1.
        QTest::newRow("2 where 20 MHz is not offered") << 2 << false << 24 << true;
    }

    void bandwidthByteNormalised()
    {
        QFETCH(int, byte);
        QFETCH(bool, offered);
        QFETCH(int, rows);
        QFETCH(bool, twenty);
        ConfigFreqChannelsDialog d;
        d.show();
        const Block empty{};
        d.setChannelData(empty.data(), 0, 10, quint8(byte), offered);
        d.showChannels2040();
        QCOMPARE(table(d)->rowCount(), rows);
        QCOMPARE(d.is20MHzSelected(), twenty);
        QCOMPARE(child<QRadioButton>(d, "Band40MHzRadioButton")->isChecked(), !twenty);
        QCOMPARE(child(d, "Band20MHzRadioButton")->isVisible(), offered);
        // Whatever non-zero byte came in, the dialog gives back 1, so a 2 or 255 does not survive
        // a round trip.
        QCOMPARE(d.bandwidth(), twenty ? 1 : 0);
    }

    void okRuleAndWarning()
    {
        ConfigFreqChannelsDialog d;
        d.show();
        const Block empty{};
        d.showChannels40(empty.data(), 4);
        QVERIFY(okEnabled(d));
        QCOMPARE(warningShown(d), QString());
        // The boxes are cleared one at a time, so the rule runs on each state change. The last of
        // the nine is the one that must disable OK.
        for (int r = 0; r < 9; ++r)
            box(d, r)->setChecked(false);
        QVERIFY(!okEnabled(d));
        QCOMPARE(warningShown(d), kNoChannel);
        // A single enabled channel is enough to lift the block, and it need not be the one cleared
        // last.
        box(d, 4)->setChecked(true);
        QVERIFY(okEnabled(d));
        QCOMPARE(warningShown(d), QString());
    }

    // A stored block that excludes every channel opens with OK disabled and the warning shown (no state change runs
    // while such a list is built).
    void listBuiltAllUnchecked()
    {
        ConfigFreqChannelsDialog d;
        d.show();
        // All nine pairs of code 4 in table order, 18 bytes, from 38 3C for 5190 to B1 B5 for
        // 5795.
        const Block all = blockOf("383c4044484c5054787c8084989ca9adb1b5");
        d.showChannels40(all.data(), 4);
        QCOMPARE(checks(d), QVector<bool>(9, false));
        QVERIFY(!okEnabled(d));
        QCOMPARE(warningShown(d), kNoChannel);
    }

    // Code 5 has 16 rows, but the radio keeps 14 exclusions: a 15th unchecked row is refused with a warning
    // instead of being dropped on the way.
    void code5KeepsFourteenExclusions()
    {
        ConfigFreqChannelsDialog d;
        d.show();
        const Block empty{};
        d.showChannels40(empty.data(), 5);
        QCOMPARE(table(d)->rowCount(), 16);
        // Exactly 14 exclusions are still allowed: OK stays enabled and no warning shows.
        for (int r = 0; r < 14; ++r)
            box(d, r)->setChecked(false);
        QVERIFY(okEnabled(d));
        QCOMPARE(warningShown(d), QString());
        Block out{};
        d.getExcludedChannels40(out.data());
        QCOMPARE(out[26], quint8((5670 - 4910) / 5)); // the 14th, the last the radio keeps
        // The 15th exclusion disables OK although two rows were still enabled before it, so this
        // is a limit of its own beside the rule that one channel must stay enabled.
        box(d, 14)->setChecked(false);
        QVERIFY(!okEnabled(d));
        QCOMPARE(warningShown(d), kTooMany);
        // Checking any row again brings the count back to 14. The limit goes by the number of
        // cleared rows, not by their position in the table.
        box(d, 0)->setChecked(true);
        QVERIFY(okEnabled(d));
        QCOMPARE(warningShown(d), QString());
    }

    void enableAllToggles()
    {
        ConfigFreqChannelsDialog d;
        d.show();
        const Block b = blockOf("383c");
        d.showChannels40(b.data(), 4);
        auto *select = child<QPushButton>(d, "selectButton");
        // The button starts as "Enable All", so the first click checks the one row that was
        // cleared. Its text then names what the next click will do.
        select->click();
        QCOMPARE(checks(d), QVector<bool>(9, true));
        QCOMPARE(select->text(), QStringLiteral("Disable All"));
        select->click();
        QCOMPARE(checks(d), QVector<bool>(9, false));
        QCOMPARE(select->text(), QStringLiteral("Enable All"));
        QVERIFY(!okEnabled(d));
        // The text carries over to the next list.
        select->click();
        // The new list opens with 5190 cleared, yet the button keeps "Disable All": its text
        // follows the last click and not the state of the rows.
        d.showChannels40(b.data(), 4);
        QCOMPARE(select->text(), QStringLiteral("Disable All"));
    }

    // A third-generation region without a 20/40 MHz table: an empty list, and OK sends the empty list.
    void regionWithoutTable()
    {
        ConfigFreqChannelsDialog d;
        d.show();
        // The stored value is a real channel, 5180, but code 5 has no 20/40 MHz table to find it
        // in. It must not come back in the list that is sent.
        const Block b = blockOf("58ca");
        d.setChannelData(b.data(), 2, 5, 0, true);
        d.showChannels2040();
        QCOMPARE(table(d)->rowCount(), 0);
        // No row at all is not the same as every row cleared: the rule that one channel must be
        // enabled does not block OK for an empty list.
        QVERIFY(okEnabled(d));
        Block out;
        // The block and the length start with filler values, so the checks below prove that the
        // dialog writes both even when there is nothing to exclude.
        out.fill(0xEE);
        quint8 length = 0xEE;
        d.getExcludedChannels(out.data(), &length, false);
        QCOMPARE(int(length), 0);
        QCOMPARE(bytesOf(out), QByteArray(kChannelBlockSize, '\0'));
    }
};

// The dialog is a widget, so these tests need the main that creates a full application object,
// unlike the table tests.
QTEST_MAIN(TestFreqChannelsDialog)
#include "tst_freqchannelsdialog.moc"
