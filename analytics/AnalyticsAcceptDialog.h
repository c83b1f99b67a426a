#pragma once

#include <QDialog>

namespace Ui {
class analyticsacceptDialog;
}

// Asks whether usage events may be sent, stores the answer under "EnableAnalytics" and keeps it in `accepted`,
// the flag every sender tests. Window-modal: the window shows it with setVisible(true) and goes on at once.
class analyticsacceptDialog : public QDialog
{
    Q_OBJECT

public:
    explicit analyticsacceptDialog(QWidget *parent = nullptr);
    ~analyticsacceptDialog() override;

    // True once the user agreed, or a stored yes was read into it.
    bool accepted = false;

    // Whether a choice is stored; when one is, writes it through out (a null out only asks).
    static bool readEnableAnalytics(bool *out);
    // Stores the choice as the text "1" or "0".
    static void saveEnableAnalytics(const bool &accepted);

    // Where the privacy link leads: the setting "WebSiteBaseUrl" (or its default) with "/pages/privacy".
    static QString privacyPageUrl();

private slots:
    void on_analyticsapplyButton_clicked();
    void on_pairingWarningLabel_2_linkActivated(const QString &link);

private:
    Ui::analyticsacceptDialog *ui;
};
