/*
 * Turns region codes into combo box selections and back, with one dialog per code set. The caller
 * presets or fills a dialog, runs it and reads the code after acceptance; the code itself is not
 * stored, so the boxes' current indices are the state. For lyraxconfiguration the getter must
 * match the fill, getRegion after fillRegionList and getJapanRegion after fillJapanRegionList,
 * because both lists share one box.
 */
#include "RegionDialogs.h"

#include "RegionCodes.h"

#include "ui_apiconfiguration.h"
#include "ui_configuration.h"
#include "ui_lyraxconfiguration.h"

#include <iterator>

namespace {

// OK only while the box has a current item: no dialog hands the window a code it does not have.
void tieApplyToCurrentItem(QComboBox *box, QPushButton *apply)
{
    QObject::connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), apply,
                     [apply](int index) { apply->setEnabled(index >= 0); });
    // The signal fires only on a change, so the starting state has to be set by hand.
    apply->setEnabled(box->currentIndex() >= 0);
}

constexpr int kJapanCountry = 2;

} // namespace

// ---- Configuration ----

Configuration::Configuration(QWidget *parent) : QDialog(parent), ui(new Ui::Configuration)
{
    ui->setupUi(this);
}

Configuration::~Configuration()
{
    delete ui;
}

void Configuration::resizeAreaGroupBox(int value)
{
    QRect g = ui->AreaGroupBox->geometry();
    // value may be a country index or a region code. The two do not clash: 2 means Japan in both,
    // 7 is only a code, and indices 0 and 1 and codes 3 and 4 all give 61.
    g.setHeight(value == 2 || value == 7 ? 91 : 61);
    ui->AreaGroupBox->setGeometry(g);
}

void Configuration::on_countryComboBox_currentIndexChanged(int index)
{
    ui->indoorComboBox->hide();
    if (index == kJapanCountry)
        ui->indoorComboBox->show();
    resizeAreaGroupBox(index);
}

void Configuration::setRegion(qint8 code)
{
    // Code 7 selects country 2 and indoor item 1. An unlisted code leaves both boxes as they were.
    for (const RegionItemA &item : kRegionItemsA) {
        if (item.code != code)
            continue;
        ui->countryComboBox->setCurrentIndex(item.country);
        ui->indoorComboBox->setCurrentIndex(item.indoor < 0 ? 0 : item.indoor);
        // Needed besides the country slot, which does not run when the country index stays the
        // same.
        ui->indoorComboBox->setVisible(item.indoor >= 0);
        break;
    }
    resizeAreaGroupBox(code);
}

// More than a read: it also updates the indoor box and the group height. An unknown country index
// gives -1.
int Configuration::getRegion()
{
    int code = -1;
    switch (ui->countryComboBox->currentIndex()) {
    case 0:
        code = 4;
        ui->indoorComboBox->hide();
        break;
    case 1:
        code = 3;
        ui->indoorComboBox->hide();
        break;
    case kJapanCountry:
        code = ui->indoorComboBox->currentIndex() != 0 ? 7 : 2;
        ui->indoorComboBox->show();
        break;
    default:
        break;
    }
    resizeAreaGroupBox(code);
    return code;
}

void Configuration::on_applyButton_clicked()
{
    accept();
}

void Configuration::on_closeButton_clicked()
{
    reject();
}

// ---- apiconfiguration ----

apiconfiguration::apiconfiguration(QWidget *parent) : QDialog(parent), ui(new Ui::apiconfiguration)
{
    ui->setupUi(this);
    tieApplyToCurrentItem(ui->apiCountryComboBox, ui->applyButton);
}

apiconfiguration::~apiconfiguration()
{
    delete ui;
}

void apiconfiguration::setRegion(qint8 code)
{
    // A code without an item gives index -1, which clears the selection and so disables OK until
    // the user picks a region.
    ui->apiCountryComboBox->setCurrentIndex(regionListIndexB(code));
}

int apiconfiguration::getRegion()
{
    const int index = ui->apiCountryComboBox->currentIndex();
    return index >= 0 && index < int(std::size(kRegionCodesB)) ? kRegionCodesB[index] : -1;
}

void apiconfiguration::on_applyButton_clicked()
{
    accept();
}

void apiconfiguration::on_closeButton_clicked()
{
    reject();
}

// ---- lyraxconfiguration ----

lyraxconfiguration::lyraxconfiguration(QWidget *parent) : QDialog(parent), ui(new Ui::lyraxconfiguration)
{
    ui->setupUi(this);
    tieApplyToCurrentItem(ui->lyraxCountryComboBox, ui->applyButton);
}

lyraxconfiguration::~lyraxconfiguration()
{
    delete ui;
}

void lyraxconfiguration::emptyList()
{
    while (ui->lyraxCountryComboBox->count() > 0)
        ui->lyraxCountryComboBox->removeItem(0);
}

void lyraxconfiguration::fillRegionList(quint8 code)
{
    emptyList();
    for (const RegionItemC &item : kRegionFullListC)
        ui->lyraxCountryComboBox->addItem(QString::fromLatin1(item.text));
    const int position = regionCodeToPositionC(code);
    // Codes without an item fall back to the first entry, USA: 16 has position 11, which no item
    // carries, and 8 has position -1.
    int select = 0;
    for (int i = 0; i < int(std::size(kRegionFullListC)); ++i) {
        if (kRegionFullListC[i].position == position) {
            select = i;
            break;
        }
    }
    ui->lyraxCountryComboBox->setCurrentIndex(select);
}

void lyraxconfiguration::fillJapanRegionList(const FwVersion3 &radioVersion, quint8 code)
{
    emptyList();
    ui->lyraxCountryComboBox->addItem(QStringLiteral("Japan Indoor"));
    ui->lyraxCountryComboBox->addItem(regionJapanListIsNew(radioVersion) ? QStringLiteral("Japan Outdoor (5GHz only)")
                                                                         : QStringLiteral("Japan Outdoor"));
    // Qt normally makes the first item added to an empty box current, so -1 is set explicitly to
    // leave nothing chosen for other codes and keep OK off.
    int select = -1;
    if (code == 16 || code == 2)
        select = 0;
    else if (code == 17)
        select = 1;
    ui->lyraxCountryComboBox->setCurrentIndex(select);
}

int lyraxconfiguration::getRegion()
{
    const int index = ui->lyraxCountryComboBox->currentIndex();
    if (index < 0 || index >= int(std::size(kRegionFullListC)))
        return -1;
    // The item index is not the code: item 7, "FCC (5GHz only)", has position 8, which is code 10.
    const int position = kRegionFullListC[index].position;
    return position < kRegionPositionsC ? kRegionPositionToCodeC[position] : -1;
}

int lyraxconfiguration::getJapanRegion(const FwVersion3 &radioVersion)
{
    switch (ui->lyraxCountryComboBox->currentIndex()) {
    case 0:
        // Pass the radio version the list was filled with. Item 0 is preselected for 2 and 16
        // alike, so a unit holding 16 on radio 7.8.13 comes back as 2.
        return regionJapanListIsNew(radioVersion) ? 2 : 16;
    case 1:
        return 17;
    default:
        return -1;
    }
}

void lyraxconfiguration::on_applyButton_clicked()
{
    accept();
}

void lyraxconfiguration::on_closeButton_clicked()
{
    reject();
}
