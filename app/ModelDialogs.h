#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class SelectVornModelDialog;
class serialRevHelpDialog;
class OriginalVornModelSelectDialog;
}

class QComboBox;

// Shows where serial number and revision are printed on the first-generation units.
class serialRevHelpDialog : public QDialog
{
    Q_OBJECT
public:
    explicit serialRevHelpDialog(QWidget *parent = nullptr);
    ~serialRevHelpDialog() override;

private slots:
    void on_applyButton_clicked();

private:
    Ui::serialRevHelpDialog *ui;
};

// Asks which first-generation unit is attached (product line, SDI or HDMI, transmitter or receiver and, where it
// matters, the revision or serial range) and says whether this program can upgrade it. Its answer is a model code
// 0..13, or 14 for no model; the same numbering as the main window's own model combo.
class SelectVornModelDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kNoModelCode = 14;

    explicit SelectVornModelDialog(QWidget *parent = nullptr);
    ~SelectVornModelDialog() override;

    int selectedModelCode() const;
    // Puts the combos where the code has them; any code outside 0..13 leaves no product line chosen.
    void setSelectedModelCode(int code);

    // Where the "Vorn-Utility" link leads: the maker's downloads page, at the older products' section.
    static QString downloadsPageUrl();

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();
    void on_origVornComboBox_activated(int index);
    void on_origVornRxTxComboBox_activated(int index);
    void on_origVornDaxSDITxRevComboBox_activated(int index);
    void on_origVornDaxSDIRxRevComboBox_activated(int index);
    void on_origVornDax2KTxRevComboBox_activated(int index);
    void on_helpButton_clicked();
    void on_warningNotUpgradeableLabel_linkActivated(const QString &link);

private:
    // Lays out the kind combo, the revision combo and the warning for a product line.
    void productLineChanged(int line);
    // Only the revision combo named (or none) shows, with the label and the help button beside it.
    void showRevisionCombo(QComboBox *shown);
    // The oldest revisions are upgraded with the older utility: index 0 shows the not-upgradeable text.
    void applyRevisionRule(int index);

    Ui::SelectVornModelDialog *ui;
    serialRevHelpDialog *helpDialog;
};

// Asks only for the product line (-1 none, 0 "Vorn", 1 "Vorn DAX") when a unit's reported model leaves it open.
class OriginalVornModelSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OriginalVornModelSelectDialog(QWidget *parent = nullptr);
    ~OriginalVornModelSelectDialog() override;

    int modelIndex() const;
    void setModelIndex(int index);

private slots:
    void on_applyButton_clicked();

private:
    Ui::OriginalVornModelSelectDialog *ui;
};
