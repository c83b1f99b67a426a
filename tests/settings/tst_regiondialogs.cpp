// The three region dialogs against their forms as transcribed here, and what each one selects for a code and gives
// back for a selection, as tables; OK stays disabled while a dialog has no current item, so none yields -1.
#include "FormCheck.h"
#include "RegionDialogs.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Non-breaking blanks survive the folding of white space in rich text, so this indent is still
// there in the words read back from a label.
const QString nb3 = QString(3, QChar(0x00A0));
const QString sp3 = QStringLiteral("   ");
const QStringList tail{QStringLiteral("wireless devices in the 5GHz range. Please consult the regulations"),
                       QStringLiteral("for indoor/outdoor use in your region. You are cautioned that any"),
                       QStringLiteral("change or modifications to the equipment could void your authority"),
                       QStringLiteral("to operate equipment in your region.")};

// Builds six lines: the given first one, the fixed second one, and the four of the tail, each
// behind the indent. The two warnings differ only in the first line and in that indent.
QString warning(const QString &first, const QString &indent)
{
    QStringList lines{first, QStringLiteral("* Regulatory Agencies have different regulations governing the use of")};
    for (const QString &t : tail)
        lines << indent + t;
    return lines.join(QLatin1Char('\n'));
}

// Namespace-level objects in one source file are initialised in the order they are defined. This
// call reads nb3 and tail, so it has to stay below both; moved above them it would use strings
// that do not exist yet.
const QString kWarning1 = warning(QStringLiteral("* TX and RX devices must use the same region settings."), nb3);
// The expected words carry no indent here, because the ordinary blanks of this label are folded
// away. That the blanks are in the markup is checked separately on the raw label text.
const QString kWarning2 =
    warning(QStringLiteral("* When the new region has been set on the TX, it will send the configuration to the RX "
                           "next time they are linked"),
            QString());

// Looks a widget up by type and name at any depth. A missing one ends the whole program through
// qFatal, so callers can use the result without testing it for null.
template <typename T = QWidget>
T *child(QWidget &dialog, const char *name)
{
    T *w = dialog.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no %s", name);
    return w;
}

QStringList items(QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// Two adjacent versions on either side of the bound at which the Japan list changes both its
// second item and the code of its first.
const FwVersion3 k7812{7, 8, 12};
const FwVersion3 k7813{7, 8, 13};

} // namespace

class TestRegionDialogs : public QObject
{
    Q_OBJECT

private slots:
    void forms()
    {
        Configuration a;
        QCOMPARE(a.objectName(), QStringLiteral("Configuration"));
        QCOMPARE(a.windowTitle(), QStringLiteral("Region Selection"));
        QCOMPARE(a.size(), QSize(491, 290));
        QCOMPARE(a.minimumSize(), QSize(491, 290));
        QCOMPARE(a.maximumSize(), QSize(491, 290));
        // Each row gives name, class, parent, x, y, width, height and words, with combo items
        // joined by a bar. Positions count from the parent, so the combos at 30 and 60 lie inside
        // the group box. The box is 91 high here because no region has been set yet; setRegion is
        // what shrinks it to 61.
        checkForm(a, {{"applyButton", "QPushButton", "Configuration", 350, 240, 114, 32, "OK"},
                      {"closeButton", "QPushButton", "Configuration", 230, 240, 114, 32, "Cancel"},
                      {"warningLabel", "QLabel", "Configuration", 66, 100, 401, 131, kWarning1},
                      {"AreaGroupBox", "QGroupBox", "Configuration", 30, 20, 431, 91, "Select Region:"},
                      {"countryComboBox", "QComboBox", "AreaGroupBox", 130, 30, 151, 26, "USA|Europe|Japan"},
                      {"indoorComboBox", "QComboBox", "AreaGroupBox", 130, 60, 151, 26, "Indoor|Outdoor"}});
        QCOMPARE(child<QComboBox>(a, "indoorComboBox")->currentText(), QStringLiteral("Indoor"));

        apiconfiguration b;
        QCOMPARE(b.objectName(), QStringLiteral("apiconfiguration"));
        QCOMPARE(b.windowTitle(), QStringLiteral("Region Selection"));
        QCOMPARE(b.size(), QSize(493, 300));
        // The order of these six items is tied to the codes 10, 13, 20, 16, 17 and 18, since this
        // dialog selects by index. Inserting or moving an item would shift the code sent for those
        // after it.
        checkForm(b, {{"applyButton", "QPushButton", "apiconfiguration", 347, 240, 114, 32, "OK"},
                      {"closeButton", "QPushButton", "apiconfiguration", 227, 240, 114, 32, "Cancel"},
                      {"warningLabel", "QLabel", "apiconfiguration", 63, 100, 401, 131, kWarning1},
                      {"AreaGroupBox", "QGroupBox", "apiconfiguration", 27, 20, 431, 71, "Select Region:"},
                      {"apiCountryComboBox", "QComboBox", "AreaGroupBox", 140, 27, 151, 26,
                       "USA|Europe|Canada|Japan Indoors|Japan Outdoors|Australia"}});

        lyraxconfiguration c;
        QCOMPARE(c.objectName(), QStringLiteral("lyraxconfiguration"));
        QCOMPARE(c.windowTitle(), QStringLiteral("Region Selection"));
        QCOMPARE(c.size(), QSize(465, 300));
        // These ten items are just what the form starts with. fillRegionList and
        // fillJapanRegionList each replace them with their own list, so the tests further down
        // never see this one.
        checkForm(c, {{"applyButton", "QPushButton", "lyraxconfiguration", 322, 240, 114, 32, "OK"},
                      {"warningLabel", "QLabel", "lyraxconfiguration", 38, 100, 401, 131, kWarning2},
                      {"AreaGroupBox", "QGroupBox", "lyraxconfiguration", 15, 20, 431, 71, "Select Region:"},
                      {"lyraxCountryComboBox", "QComboBox", "AreaGroupBox", 140, 32, 151, 26,
                       "USA|Europe|Canada|FCC (5GHz only)|EU (5GHz only)|Japan Indoors|Japan Outdoors|Australia|"
                       "Canada Indoors|Korea Outdoors"},
                      {"closeButton", "QPushButton", "lyraxconfiguration", 202, 240, 114, 32, "Cancel"}});

        // Warning text 2 indents with ordinary blanks, which rich text folds away when shown; the text keeps them.
        QCOMPARE(child<QLabel>(c, "warningLabel")->text().count(QStringLiteral("<br/>") + sp3 + QStringLiteral("w")), 1);
        // The loop goes through the common base class because the three dialogs share only the
        // label's name. labelClipped returns an empty string when the text fits and otherwise a
        // report, which becomes the failure message.
        for (QDialog *d : std::initializer_list<QDialog *>{&a, &b, &c}) {
            auto *label = child<QLabel>(*d, "warningLabel");
            QVERIFY(label->wordWrap());
            QCOMPARE(label->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
            QVERIFY(label->text().contains(QLatin1String("font-style:italic")));
            const QString clipped = labelClipped(label);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        }
    }

    // Configuration: the code's country and indoor item, the indoor box and the group box height; back again.
    void configurationCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("indoor"); // empty: hidden
        QTest::addColumn<int>("height");
        QTest::newRow("4") << 4 << "USA" << "" << 61;
        QTest::newRow("3") << 3 << "Europe" << "" << 61;
        QTest::newRow("2") << 2 << "Japan" << "Indoor" << 91;
        QTest::newRow("7") << 7 << "Japan" << "Outdoor" << 91;
    }

    void configurationCodes()
    {
        QFETCH(int, code);
        QFETCH(QString, country);
        QFETCH(QString, indoor);
        QFETCH(int, height);
        Configuration d;
        // A child counts as visible only while its window is shown. Without this call the rows for
        // Japan would fail, and the rows with a hidden indoor box would pass without proving
        // anything.
        d.show();
        d.setRegion(qint8(code));
        QCOMPARE(child<QComboBox>(d, "countryComboBox")->currentText(), country);
        auto *indoorBox = child<QComboBox>(d, "indoorComboBox");
        QCOMPARE(indoorBox->isVisible(), !indoor.isEmpty());
        if (!indoor.isEmpty())
            QCOMPARE(indoorBox->currentText(), indoor);
        QCOMPARE(child(d, "AreaGroupBox")->height(), height);
        // The way back must give the same code for all four rows. For 7 the country index is 2 and
        // the indoor index is 1, and only the two together lead to 7 again.
        QCOMPARE(d.getRegion(), code);
    }

    void configurationByHand()
    {
        Configuration d;
        d.show();
        // Code 7 is chosen as the start because it puts the indoor box on "Outdoor". The later
        // return to Japan relies on that leftover choice.
        d.setRegion(7);
        auto *country = child<QComboBox>(d, "countryComboBox");
        // Setting the index sends the same change signal as a pick by the user, so the dialog
        // hides the indoor box and shrinks the group box without another setRegion.
        country->setCurrentIndex(1); // Europe
        QVERIFY(!child(d, "indoorComboBox")->isVisible());
        QCOMPARE(child(d, "AreaGroupBox")->height(), 61);
        QCOMPARE(d.getRegion(), 3);
        // A code outside the set keeps the selection: OK sends that.
        d.setRegion(10);
        QCOMPARE(country->currentIndex(), 1);
        QCOMPARE(child(d, "AreaGroupBox")->height(), 61);
        QCOMPARE(d.getRegion(), 3);
        // Hiding the indoor box does not reset it. Going back to Japan shows it with its old
        // choice, and the code becomes 7 at once, not 2.
        country->setCurrentIndex(2);
        QVERIFY(child(d, "indoorComboBox")->isVisible());
        QCOMPARE(child(d, "AreaGroupBox")->height(), 91);
        QCOMPARE(d.getRegion(), 7); // the indoor box kept "Outdoor"
        child<QComboBox>(d, "indoorComboBox")->setCurrentIndex(0);
        QCOMPARE(d.getRegion(), 2);
    }

    void apiConfigurationCodes()
    {
        apiconfiguration d;
        auto *box = child<QComboBox>(d, "apiCountryComboBox");
        auto *ok = child<QPushButton>(d, "applyButton");
        const int codes[] = {10, 13, 20, 16, 17, 18};
        for (int i = 0; i < 6; ++i) {
            // The loop runs on one dialog, so each pass also shows that a new code replaces the
            // previous selection. Code 20, for example, moves the box from index 1 to index 2.
            d.setRegion(qint8(codes[i]));
            QCOMPARE(box->currentIndex(), i);
            QCOMPARE(d.getRegion(), codes[i]);
            QVERIFY(ok->isEnabled());
        }
        // Code 5 passes the validity check but has no item: no current item, and OK cannot hand over -1.
        for (int code : {5, 0, 7, 127, -1}) {
            // Unlike Configuration, which keeps its old selection for a code outside its set, this
            // dialog drops to no item. 127 and -1 are the largest qint8 and a negative one.
            d.setRegion(qint8(code));
            QCOMPARE(box->currentIndex(), -1);
            QCOMPARE(d.getRegion(), -1);
            QVERIFY(!ok->isEnabled());
        }
        // The OK button follows the box and not setRegion alone: a pick by hand is enough to
        // enable it again.
        box->setCurrentIndex(2); // the user picks Canada
        QVERIFY(ok->isEnabled());
        QCOMPARE(d.getRegion(), 20);
    }

    void lyraxFullList_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("sent");
        // Codes stand in the order of the list, so the loop index is the expected item. Code 2 is
        // at index 9 and code 3 at index 2; the code sent back must equal the one put in.
        const int codes[] = {0, 1, 3, 4, 5, 6, 7, 10, 13, 2, 17, 18};
        for (int i = 0; i < 12; ++i)
            QTest::addRow("code %d", codes[i]) << codes[i] << i << codes[i];
        // Codes without an item, or without a position, open on "USA".
        for (int code : {8, 9, 11, 12, 14, 15, 16, 19, 20, 21, 28, 255})
            QTest::addRow("code %d", code) << code << 0 << 0;
    }

    void lyraxFullList()
    {
        QFETCH(int, code);
        QFETCH(int, index);
        QFETCH(int, sent);
        lyraxconfiguration d;
        // The code is passed as quint8, so 255 stays 255 and does not turn into -1 as it would in
        // the qint8 parameter used with the other two dialogs.
        d.fillRegionList(quint8(code));
        auto *box = child<QComboBox>(d, "lyraxCountryComboBox");
        QCOMPARE(items(box), (QStringList{"USA", "Europe", "Australia", "Canada", "China", "Korea", "Taiwan",
                                          "FCC (5GHz only)", "Europe (5GHz only)", "Japan Indoor",
                                          "Japan Outdoor (5GHz only)", "Australia (5GHz only)"}));
        QCOMPARE(box->currentIndex(), index);
        // For a code without an item the value sent differs from the value put in. Code 16 opens
        // on index 0, so accepting the dialog unchanged hands over 0.
        QCOMPARE(d.getRegion(), sent);
        QVERIFY(child<QPushButton>(d, "applyButton")->isEnabled());
        // Filled twice, the list is still twelve items.
        d.fillRegionList(quint8(code));
        QCOMPARE(box->count(), 12);
    }

    void lyraxJapanList_data()
    {
        QTest::addColumn<FwVersion3>("radio");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("sent");
        // With radio 7.8.12 the indoor item stands for code 16. Code 2 opens on the same item, so
        // a unit set to 2 gets 16 back when the dialog is accepted unchanged.
        QTest::newRow("7.8.12, 16") << k7812 << 16 << "Japan Outdoor" << 0 << 16;
        QTest::newRow("7.8.12, 2") << k7812 << 2 << "Japan Outdoor" << 0 << 16;
        QTest::newRow("7.8.12, 17") << k7812 << 17 << "Japan Outdoor" << 1 << 17;
        // From 7.8.13 on the roles are swapped: the same first item now stands for code 2, and 16
        // is the code that is merely mapped onto it. The second item changes its text but remains
        // 17.
        QTest::newRow("7.8.13, 16") << k7813 << 16 << "Japan Outdoor (5GHz only)" << 0 << 2;
        QTest::newRow("7.8.13, 2") << k7813 << 2 << "Japan Outdoor (5GHz only)" << 0 << 2;
        QTest::newRow("7.8.13, 17") << k7813 << 17 << "Japan Outdoor (5GHz only)" << 1 << 17;
        // The short list has no fallback to its first item, unlike the full list, where code 5 is
        // an item of its own and unknown codes open on "USA".
        QTest::newRow("7.8.13, 5: no item") << k7813 << 5 << "Japan Outdoor (5GHz only)" << -1 << -1;
    }

    void lyraxJapanList()
    {
        QFETCH(FwVersion3, radio);
        QFETCH(int, code);
        QFETCH(QString, second);
        QFETCH(int, index);
        QFETCH(int, sent);
        lyraxconfiguration d;
        d.fillJapanRegionList(radio, quint8(code));
        auto *box = child<QComboBox>(d, "lyraxCountryComboBox");
        QCOMPARE(items(box), (QStringList{"Japan Indoor", second}));
        QCOMPARE(box->currentIndex(), index);
        // The radio has to be passed again when reading the answer, because index 0 means 16 up to
        // 7.8.12 and 2 afterwards. Both calls need the same version, or the result belongs to the
        // other list.
        QCOMPARE(d.getJapanRegion(radio), sent);
        QCOMPARE(child<QPushButton>(d, "applyButton")->isEnabled(), index >= 0);
    }

    void buttonsAnswer()
    {
        apiconfiguration d;
        // A click on a disabled button does nothing, so the dialog first gets a code that has an
        // item. Cancel is tested second, where the result has to change away from Accepted.
        d.setRegion(10);
        d.show();
        child<QPushButton>(d, "applyButton")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        d.show();
        child<QPushButton>(d, "closeButton")->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestRegionDialogs)
#include "tst_regiondialogs.moc"
