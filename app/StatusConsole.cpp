// The Status tab's console, the capture of the radio's trace lines and the Logs tab's trace requests.
#include "RequestBits.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "Prompts.h"
#include "ui_updatesdialog.h"
#include "updatesdialog.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimerEvent>
#include <QtDebug>

namespace {

constexpr int kConsoleLimit = 10000;
// How long console lines wait to be put in, counted from the first of them: one frame of a 60 Hz screen. The screen
// could not show the change any sooner, and a user cannot tell the wait, while every edit of a full console costs
// about as much as laying out its first and last lines again (over a tenth of a millisecond); radio tracing brings
// hundreds of lines a second, and the window's own steps write several lines at a time, which so cost one edit a
// frame at most instead of one a line.
constexpr int kConsoleFrameMs = 16;
// In a steady stream the lines are put in at most this often (ten times a second). An edit of a full console costs a
// few tenths of a millisecond whatever it brings, as Qt's layout places every line it holds again after the cut at
// its top and again after the append at its end; a stream of a hundred lines a second, put in every frame, costs two
// tenths of a millisecond a line so. A line after a quiet spell still waits one frame only.
constexpr qint64 kConsoleEditIntervalMs = 100;
constexpr int kTraceViewLimit = 2000;

void showNewest(QTextBrowser *view)
{
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(view->document()->characterCount() - 1);
    view->setTextCursor(cursor);
    // The cursor alone leaves the document's bottom margin out of view.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void appendAtEnd(QTextCursor &cursor, const QString &text)
{
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.endEditBlock();
}

// The position of the first line feed at or after from and before to in the history made of the document's plain
// text followed by appended; -1 when there is none. A plain-text document's positions are the indices of its plain
// text, and a line feed it holds is the end of a line.
int lineFeedIn(const QTextDocument *document, int shown, const QString &appended, int from, int to)
{
    if (from < shown) {
        const QTextBlock line = document->findBlock(from);
        if (line.next().isValid())
            return line.position() + line.length() - 1;
        from = shown; // the last line shown has no line feed: look on in the appended text
    }
    const int lineFeed = appended.indexOf(QLatin1Char('\n'), from - shown);
    return lineFeed >= 0 && shown + lineFeed < to ? shown + lineFeed : -1;
}

// Appends the texts to the view one after another and, after each, cuts the view's text to its newest limit
// characters and then through the first line feed left, so a view never begins in the middle of a line (the first
// remaining line goes even when the cut fell exactly on its start). The text is never copied out or put back: each
// append keeps the end of the view's text followed by all the texts, so only where the kept part starts has to be
// worked out, line by line as the texts came (one cut for all of them could keep a line more). The document
// is then edited only at its two ends, and in two separate edits, because one edit spanning both ends has every line
// of the view laid out again (milliseconds in a full console), and every edit has the view's lines moved.
void appendKeepingNewest(QTextBrowser *view, const QList<QString> &texts, int limit)
{
    QTextDocument *document = view->document();
    const int shown = document->characterCount() - 1; // the plain text's length: the last line has no separator
    QString appended = texts.size() == 1 ? texts.first() : QStringList(texts).join(QString());
    int start = 0; // in the view's text followed by appended
    int end = shown;
    for (const QString &text : texts) {
        end += text.size();
        if (end - start <= limit)
            continue;
        start = end - limit;
        const int lineFeed = lineFeedIn(document, shown, appended, start, end);
        if (lineFeed >= 0)
            start = lineFeed + 1;
    }
    QTextCursor cursor(document);
    const int removed = qMin(start, shown);
    if (start > shown)
        appended.remove(0, start - shown);
    if (removed <= 0) {
        appendAtEnd(cursor, appended);
        return;
    }
    // The view hears of the two edits together, and only when they changed the text's size. Told of each edit by
    // itself, it would set its scroll ranges to a shorter text and back, and lay its scroll bars out again each time,
    // although a full console mostly stays the same size.
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    const QSizeF sizeBefore = layout->documentSize();
    {
        const QSignalBlocker quiet(layout);
        // Inside an edit block the cursor leaves its on-screen x unworked out; nothing here needs it.
        cursor.beginEditBlock();
        cursor.setPosition(removed, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        appendAtEnd(cursor, appended);
    }
    const QSizeF sizeAfter = layout->documentSize();
    if (sizeAfter != sizeBefore)
        emit layout->documentSizeChanged(sizeAfter);
    view->viewport()->update();
}

// Asks for a trace dictionary in the last browse directory and remembers the directory of the chosen file; empty
// when the user cancelled.
QString chooseTraceDictionary(QWidget *parent)
{
    QString directory;
    updatesdialog::loadPackageFileLocation(directory);
    const QString path = Prompts::instance().openFileName(
        parent, QCoreApplication::translate("updatesdialog", "Open File"), directory,
        QCoreApplication::translate("updatesdialog", "XML Files (*.xml);;All Files (*.*)"));
    if (!path.isEmpty())
        updatesdialog::savePackageFileLocation(QFileInfo(path).absolutePath());
    return path;
}

} // namespace

void updatesdialog::appendDebugOutput(QString text)
{
    // The window's own lines wait with the worker's, in the order they came: what reads the console's text reads it
    // through consoleText(), which puts every waiting line in first.
    if (pendingConsoleText.isEmpty()) {
        const qint64 sinceEdit = consoleEdited.isValid() ? consoleEdited.elapsed() : kConsoleEditIntervalMs;
        consoleTimer.start(int(qMax<qint64>(kConsoleFrameMs, kConsoleEditIntervalMs - sinceEdit)), this);
    }
    pendingConsoleText.append(text);
}

void updatesdialog::appendWorkerDebugOutput(const QString &text)
{
    appendDebugOutput(text);
}

QString updatesdialog::consoleText() const
{
    showPendingConsoleText();
    return ui->debugOutputTextBrowser->toPlainText();
}

void updatesdialog::showPendingConsoleText() const
{
    consoleTimer.stop();
    if (pendingConsoleText.isEmpty())
        return;
    appendKeepingNewest(ui->debugOutputTextBrowser, pendingConsoleText, kConsoleLimit);
    pendingConsoleText.clear();
    showNewest(ui->debugOutputTextBrowser);
    consoleEdited.start();
}

void updatesdialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == consoleTimer.timerId())
        showPendingConsoleText();
    else
        QDialog::timerEvent(event);
}

void updatesdialog::hideEvent(QHideEvent *event)
{
    showPendingConsoleText();
    QDialog::hideEvent(event);
}

void updatesdialog::printTraceLine(const QString &line, bool followNewest)
{
    QTextBrowser *view = ui->logTextBrowser;
    appendKeepingNewest(view, {line + QLatin1Char('\n')}, kTraceViewLimit);
    if (followNewest)
        showNewest(view);
    else
        view->moveCursor(QTextCursor::Start); // an application line leaves the view at its start
}


void updatesdialog::appendAppLogOutput(QString line)
{
    if (!ui->appTraceLogEnableCheckBox->isChecked())
        return;
    qDebug().noquote() << line;
    // A log file deleted while open takes no more lines; one that could not be opened never had a device.
    if (traceLogFile.isOpen() && traceLogFile.exists()) {
        traceLogStream << line << '\n';
        traceLogStream.flush();
    }
    if (ui->traceLogPrintCheckBox->isChecked())
        printTraceLine(line, false);
}

void updatesdialog::appendMacLogOutput(QString line)
{
    if (!ui->macTraceLogEnableCheckBox->isChecked())
        return;
    qDebug().noquote() << line;
    if (traceLogFile.isOpen() && traceLogFile.exists()) {
        traceLogStream << line << '\n';
        traceLogStream.flush();
    }
    if (ui->traceLogPrintCheckBox->isChecked())
        printTraceLine(line, true);
}

void updatesdialog::on_traceLevelComboBox_currentIndexChanged(int index)
{
    if (index < 0)
        return; // the box was emptied; there is no level to send
    if (!worker->isDeviceOpen()) {
        refuseTraceRequest(SettingBit::TraceLevel);
        return;
    }
    showBusy(tr("%1 Settings").arg(PRODUCT_NAME), tr("Applying Trace Level..."));
    worker->requestTraceLevel(static_cast<quint8>(index));
    appendDebugOutput(tr("%1 Settings - applying new Trace Level Setting.\n").arg(PRODUCT_NAME));
}

void updatesdialog::on_traceLogStartBtn_clicked()
{
    if (!worker->isDeviceOpen()) {
        refuseTraceRequest(SettingBit::TraceMode);
        return;
    }
    showBusy(tr("%1 Settings").arg(PRODUCT_NAME), tr("Trace Configuration..."));
    isTracing = !isTracing;
    ui->traceLogStartBtn->setText(isTracing ? tr("Stop Tracing") : tr("Start Tracing"));
    sendTraceMode(isTracing);
}

void updatesdialog::sendTraceMode(bool on, bool afterFailure)
{
    traceModeRequestedOn = on;
    traceOffAfterFailurePending = afterFailure;
    worker->requestTraceMode(on);
    appendDebugOutput(tr("%1 Settings - applying Trace Mode Setting.\n").arg(PRODUCT_NAME));
}

void updatesdialog::refuseTraceRequest(quint64 bit)
{
    // Without a unit the worker would keep the request until a link closes; say at once that it cannot be done.
    traceRequestFinished(false, static_cast<qlonglong>(bit));
    showSettingResult(false, bit);
}

void updatesdialog::stopTracingAfterFailure(bool offRequestFailed)
{
    isTracing = false;
    ui->traceLogStartBtn->setText(tr("Start Tracing"));
    // One "off" request at most: answering the failure of an "off" request with another would never end on a unit
    // that cannot trace. Without a unit there is no session to close (closing the link ends it).
    if (!offRequestFailed && worker->isDeviceOpen())
        sendTraceMode(false, true);
}

void updatesdialog::traceRequestFinished(bool succeeded, qlonglong deviceInfoId)
{
    // Also for a result naming several requests (a link that closed): capture must not stay "running" after any
    // trace request failed. The texts come from the result's row.
    const quint64 id = static_cast<quint64>(deviceInfoId);
    if (succeeded || !(id & (SettingBit::TraceLevel | SettingBit::TraceMode)))
        return;
    const bool offRequestFailed = (id & SettingBit::TraceMode) && !traceModeRequestedOn;
    stopTracingAfterFailure(offRequestFailed);
}

void updatesdialog::on_appTraceFileBrowseBtn_clicked()
{
    const QString path = chooseTraceDictionary(this);
    if (path.isEmpty())
        return;
    worker->setAppTraceFile(path);
    ui->appTraceFilenameLineEdit->setText(path);
}

void updatesdialog::on_macTraceFileBrowseBtn_clicked()
{
    const QString path = chooseTraceDictionary(this);
    if (path.isEmpty())
        return;
    worker->setMacTraceFile(path);
    ui->macTraceFilenameLineEdit->setText(path);
}

void updatesdialog::on_traceLogFileBrowseBtn_clicked()
{
    QString directory;
    loadPackageFileLocation(directory);
    QString path = Prompts::instance().saveFileName(this, tr("Save as..."), directory,
                                                    tr("TXT files (*.txt);;All Files (*)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        path += QLatin1String(".txt");
    savePackageFileLocation(QFileInfo(path).absolutePath());
    ui->traceLogFilenameLineEdit->setText(path);

    if (traceLogFile.isOpen()) {
        traceLogStream.flush();
        traceLogFile.close();
    }
    traceLogStream.setDevice(nullptr);
    traceLogFile.setFileName(path);
    // Appending keeps what earlier sessions captured. A file that cannot be opened is not reported: captured lines
    // still reach the debug log, and the user sees the empty file when looking for it.
    if (traceLogFile.open(QIODevice::WriteOnly | QIODevice::Append))
        traceLogStream.setDevice(&traceLogFile);
}
