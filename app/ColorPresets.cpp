// The colour tab's LUT presets: the two tables, Add, Modify, Delete, the moves, Send and Read, and the default LUTs
// installed with the program (Reset and the re-initialisation of a unit without a file system).
#include "updatesdialog.h"

#include "ui_updatesdialog.h"

#include "LutByteSum.h"
#include "LutReaders.h"
#include "ModelCatalogue.h"
#include "PresetsEditDialog.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTableWidgetItem>

namespace {

// Reset subtracts this from the end of the flash to find where the directory starts; a base at or
// past that point is not accepted.
constexpr quint32 kDirectoryDistance = LutFs::kDirectoryDistance;

// The kind is judged by the entry's display name, the same text that editing and deleting compare
// with, so the tables and those searches agree on what counts as 1D.
bool isOneD(const PresetEntryStruct &e)
{
    return entryTypeDisplayName(e) == QLatin1String("1D LUT");
}

// Bytes an entry's data take on the flash: whole pages, one more when the size is a page multiple.
quint64 spaceOf(quint32 size)
{
    // A size of 1000 takes 768 + 256 = 1024 bytes, a size of 1024 takes 1280, and a size of 0
    // still takes one page. The sum is made in 64 bits, so a size close to the 32-bit limit does
    // not wrap to a small one.
    return quint64(size & ~0xFFu) + 256;
}

QString nameUpToFirstDot(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so the whole text is the file name.
    // "/luts/film.v2.cube" becomes "film", not "film.v2".
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return fileName.section(QLatin1Char('.'), 0, 0);
}

} // namespace

QString updatesdialog::presetSizeText(const Preset3DLUTStruct &preset, const PresetEntryStruct &entry)
{
    // A 1D table has one fixed size text; the grid sizes below apply to cubes.
    if (isOneD(entry))
        return QStringLiteral("1024");
    const auto cube = [](int n) { return QStringLiteral("%1x%1x%1").arg(n); };
    // The arrow appears when the file's grid differs from the one kept for the unit: lutSize 17
    // with hwSize 33 reads "17x17x17->33x33x33", while 33 with 33 reads "33x33x33".
    QString text = cube(preset.lutSize);
    if (preset.lutSize != preset.hwSize)
        text += QStringLiteral("->") + cube(preset.hwSize);
    return text;
}

// The limit covers 1D and 3D presets together, since the callers compare it with the size of the
// whole luts list. It depends on the connected model, so it is asked for anew at each use.
int updatesdialog::presetCapacity() const
{
    const ModelId model = worker->getModelInfo().modelId;
    return (isFourthGenModel(model) && !isKrModel(model)) ? 30 : 16;
}

// The dialog is created at first use and then reused, so what was typed stays in it until a caller
// clears the fields. The window is its Qt parent and deletes it.
PresetsEditDialog *updatesdialog::presetsDialog()
{
    if (!presetsEditDialog)
        presetsEditDialog = new PresetsEditDialog(this);
    return presetsEditDialog;
}

// Whether [offset, offset + space of size) lies in the data area and overlaps the space of no entry but `self`.
static bool spaceIsFree(const LutFileSystem &fs, int self, quint32 offset, quint32 size)
{
    // Offsets are relative to base, while the end of the data area is compared as an absolute
    // address. 64-bit sums keep a huge size or offset from wrapping round and passing as free.
    const quint64 start = quint64(fs.base) + offset;
    const quint64 stop = start + spaceOf(size);
    if (stop > fs.dataAreaEnd())
        return false;
    for (int k = 0; k < fs.entries.size(); ++k) {
        const PresetEntryStruct &e = fs.entries.at(k);
        // The entry under test may overlap its own old space, and entries that are not LUTs are
        // not counted as holding any.
        if (k == self || !LutFs::isLutType(e.type))
            continue;
        const quint64 s = quint64(fs.base) + e.offset;
        // Both ranges exclude their end, so neighbours may touch: 1024 bytes at offset 0 end at
        // 1280, and another preset may start at exactly 1280.
        if (start < s + spaceOf(e.size) && s < stop)
            return false;
    }
    return true;
}

// Gives entry `index` space of its size that overlaps no other entry: where it is when that fits, else from next.
// False when no such space is left before the directory.
static bool placeEntry(LutFileSystem &fs, int index)
{
    // The entry must already be in the list with its new size, because that size is what gets
    // tested. On false its offset is unchanged, and restoring the old size is left to the caller.
    PresetEntryStruct &e = fs.entries[index];
    if (spaceIsFree(fs, index, e.offset, e.size))
        return true;
    // The address after the entries is absolute; base is taken off because entries store relative
    // offsets.
    const quint32 fresh = fs.nextAfterEntries() - fs.base;
    if (!spaceIsFree(fs, index, fresh, e.size))
        return false;
    e.offset = fresh;
    fs.updateNext();
    return true;
}

// Rebuilds both tables from the lists. It takes the image lock itself, so deleting and moving call
// it after their own locked block has ended.
void updatesdialog::update3DLUTPresetsDisplay(QVector<Preset3DLUTStruct> luts)
{
    for (QTableWidget *t : {ui->editPresetsTableWidget, ui->editPresetsTableWidget_1D}) {
        t->clearContents();
        t->setRowCount(0);
    }
    const LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    for (int i = 0; i < luts.size() && i < lutFileSystem.entries.size(); ++i) {
        const PresetEntryStruct &e = lutFileSystem.entries.at(i);
        // Rows are appended in list order, which makes row r the r-th preset of its kind;
        // chosenPreset relies on this to turn a row back into a list index.
        QTableWidget *t = isOneD(e) ? ui->editPresetsTableWidget_1D : ui->editPresetsTableWidget;
        setPresetRow(t, t->rowCount(), true, luts.at(i), e);
    }
    presets = luts;
}

// With insert the row is created first and the later rows move down; without it the cells of an
// existing row are replaced. The table owns the items and deletes those it replaces.
void updatesdialog::setPresetRow(QTableWidget *table, int row, bool insert, const Preset3DLUTStruct &preset,
                                 const PresetEntryStruct &entry)
{
    if (insert)
        table->insertRow(row);
    const QStringList cells{preset.name, entryTypeDisplayName(entry), presetSizeText(preset, entry)};
    for (int c = 0; c < 3; ++c) {
        auto *item = new QTableWidgetItem(cells.at(c));
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, c, item);
    }
}

// Turns the selected row into an index into luts and entries, or -1. low and highFromEnd cut rows
// off the two ends: with 4 rows, low = 1 refuses row 0 and highFromEnd = 1 refuses row 3. The
// caller must hold the image lock; row and oneD are written only on success.
int updatesdialog::chosenPreset(int low, int highFromEnd, int *row, bool *oneD)
{
    // The row r of a table stands for the r-th preset of that table's kind.
    const auto pick = [&](QTableWidget *t, bool wantOneD) -> int {
        const int r = t->currentRow();
        int count = 0, index = -1;
        for (int i = 0; i < lutFileSystem.luts.size() && i < lutFileSystem.entries.size(); ++i) {
            if (isOneD(lutFileSystem.entries.at(i)) != wantOneD)
                continue;
            // With entries 3D, 1D, 3D, row 1 of the 3D table gives index 2. The loop goes on after
            // the match, because the full count is needed for the upper bound below.
            if (count == r)
                index = i;
            ++count;
        }
        // With no current row r is -1, which is below low for both values in use, so nothing is
        // chosen.
        if (r < low || r >= count - highFromEnd || index < 0)
            return -1;
        *row = r;
        *oneD = wantOneD;
        return index;
    };
    // isHidden reports whether the table itself was hidden, not whether its tab is on screen, so
    // it tells which of the two views is switched on.
    if (!ui->editPresetsTableWidget_1D->isHidden()) {
        const int i = pick(ui->editPresetsTableWidget_1D, true);
        if (i >= 0)
            return i;
    }
    // The plain view of a unit without 1D support acts on its 3D table, the one it shows.
    if (!ui->editPresetsTableWidget->isHidden())
        return pick(ui->editPresetsTableWidget, false);
    return -1;
}

void updatesdialog::on_editPresetsSyncBtn_clicked()
{
    // A first radio version of 0 is treated like a closed device: there is no unit to read from.
    if (!worker->isDeviceOpen() || worker->getRadioVersions()[0] == 0) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Color Processing Settings").arg(PRODUCT_NAME),
                                    tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    // The usage event below is sent even when the firmware check in this handler stopped the read.
    on_editPresetsLoadBtn_clicked();
    sendUsageEvent(QStringLiteral("Color Management"), QStringLiteral("Sync"));
}

void updatesdialog::on_editPresetsLoadBtn_clicked()
{
    // The check also stores the model in colourIdentity, which unitSupports1DLut reads later.
    if (!lutFirmwareCheck(tr("Please update the Controller and the Video Processor firmware to the latest version.")))
        return;
    showBusy(tr("%1 Flash Memory Operation").arg(PRODUCT_NAME),
             tr("Please wait.\nReading LUTs from %1...").arg(PRODUCT_DEVICE_NAME));
    worker->requestFlashRead();
}

void updatesdialog::on_editPresetsApplyBtn_clicked()
{
    // The lock is held while the image is built and handed over. The worker gets a pointer to this
    // same object, so the lists must not be changed while it works; a handler that cannot take the
    // lock returns instead.
    const LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    if (lutFileSystem.luts.isEmpty()) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Color Processing Settings").arg(PRODUCT_NAME),
                                    tr("Error - No Presets were added!"));
        return;
    }
    lutFileSystem.build();
    showBusy(tr("%1 Flash Memory Operation").arg(PRODUCT_NAME),
             tr("Please wait.\nWriting LUTs to %1...").arg(PRODUCT_DEVICE_NAME));
    worker->requestFlashWrite(&lutFileSystem);
}

// Adds the chosen files one by one to the in-memory image and the tables. Nothing goes to the unit
// here; on_editPresetsApplyBtn_clicked sends the image.
void updatesdialog::on_editPresetsAddBtn_clicked()
{
    PresetsEditDialog *dialog = presetsDialog();
    const bool oneDView = !ui->editPresetsTableWidget_1D->isHidden();
    // The label just follows the view. The kind comes from the file itself, so a 1D file chosen in
    // the 3D view still ends up in the 1D table.
    dialog->setFileLabel(oneDView ? tr("1D LUT File") : tr("3D LUT File"));
    if (dialog->exec() != QDialog::Accepted) {
        dialog->clearFields();
        dialog->setPresetName(QString());
        dialog->hide();
        return;
    }
    QStringList files = dialog->chosenFiles();
    if (files.isEmpty()) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("Preset Browse Status"),
                                    tr("Error - LUT file not selected!"));
        return;
    }
    // Locked after the dialog has closed, so an open dialog does not hold the image, and the free
    // places are counted on the lists as they are now.
    const LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    const int capacity = presetCapacity();
    // With a capacity of 16 and 14 presets, the first 2 of 5 chosen files are kept. qMax matters
    // when the list is already longer than the capacity: a negative room would keep the loop
    // removing from an empty list.
    const int room = qMax(0, capacity - lutFileSystem.luts.size());
    while (files.size() > room)
        files.removeLast();
    const auto refuseFull = [this] {
        Prompts::instance().message(QMessageBox::Warning, this, tr("Preset Add Status"),
                                    tr("Error - Can't add more Presets.\nMax Limit Reached!"));
    };
    if (files.isEmpty()) {
        refuseFull();
        return;
    }
    // Slots are numbered separately for each kind, so the number of existing entries of a kind is
    // the next slot and also the next table row.
    int count3D = 0, count1D = 0;
    for (const PresetEntryStruct &e : qAsConst(lutFileSystem.entries)) {
        if (e.marker == LutFs::kEntryMarker && e.type == LutFs::kType3DLut)
            ++count3D;
        if (e.marker == LutFs::kEntryMarker && e.type == LutFs::kType1DLut)
            ++count1D;
    }
    QString lastKind;
    for (const QString &path : qAsConst(files)) {
        // A name typed in the dialog is kept; an empty one is filled from the file name.
        if (dialog->presetName().isEmpty())
            dialog->setPresetName(nameUpToFirstDot(path));
        Preset3DLUTStruct preset;
        preset.lutFile = path;
        preset.name = dialog->presetName();
        std::uint32_t kind = LutKind::k3D;
        std::uint32_t size = 0;
        // The reader writes the table straight into the preset's own buffer and reports kind, grid
        // size and byte count through its arguments.
        if (!loadLutFile(path.toUtf8().constData(), std::uint8_t(lutFileSystem.hwSize), kind, preset.lutSize, size,
                         reinterpret_cast<std::uint8_t *>(preset.data.data()))) {
            Prompts::instance().message(QMessageBox::Information, this, tr("Preset Browse Status"),
                                        tr("Cannot parse the file!"));
            // Files added earlier in this loop stay added; the remaining ones are not tried.
            return;
        }
        appendDebugOutput(QStringLiteral("Lut file read correctly!\n"));
        preset.hwSize = kind == LutKind::k1D ? 10 : quint8(lutFileSystem.hwSize);
        preset.slot = quint8(kind == LutKind::k1D ? count1D : count3D);
        PresetEntryStruct entry;
        entry.size = size;
        // Refused when its space would reach the directory: the flash is as full as the list.
        if (!lutFileSystem.makeLutEntry(entry, preset, quint8(kind))) {
            refuseFull();
            return;
        }
        // LUT entries stay before any frequency preset kept from the unit.
        const int at = lutFileSystem.luts.size();
        // Both lists grow at the same index, so luts[i] and entries[i] remain a pair. With 5 LUTs
        // and 2 other entries, the new entry goes to index 5 and the others move to 6 and 7.
        lutFileSystem.entries.insert(at, entry);
        lutFileSystem.luts.append(preset);
        presets = lutFileSystem.luts;
        // The counter used as the row equals the slot just given; it then advances for the next
        // file of that kind.
        if (kind == LutKind::k1D)
            setPresetRow(ui->editPresetsTableWidget_1D, count1D++, true, preset, entry);
        else
            setPresetRow(ui->editPresetsTableWidget, count3D++, true, preset, entry);
        lastKind = entryTypeDisplayName(entry);
        dialog->clearFields();
        // Set inside the loop, so that the files already added count as a change even if a later
        // one is refused.
        setPresetsModified(true);
    }
    appendDebugOutput(tr("%1 Color Processing - Adding preset.\n").arg(PRODUCT_NAME));
    // When several files are added, the label names the kind of the last one.
    sendUsageEvent(QStringLiteral("Color Management"), QStringLiteral("Add Preset"), lastKind);
}

void updatesdialog::on_editPresetsModifyBtn_clicked()
{
    int row = -1;
    bool oneD = false;
    int index = -1;
    QString kind;
    {
        // The lock covers just the lookup and is released before editLutPreset, which takes it
        // again itself and opens a modal dialog.
        const LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked())
            return;
        index = chosenPreset(0, 0, &row, &oneD);
        if (index < 0)
            return;
        kind = entryTypeDisplayName(lutFileSystem.entries.at(index));
    }
    QTableWidget *t = oneD ? ui->editPresetsTableWidget_1D : ui->editPresetsTableWidget;
    const QTableWidgetItem *nameItem = t->item(row, 0);
    editLutPreset(row, index, nameItem ? nameItem->text() : QString(), kind);
}

// row is the preset's slot within its kind, and kindText tells which kind. index serves only to
// show the current file in the dialog.
void updatesdialog::editLutPreset(int row, int index, const QString &name, const QString &kindText)
{
    PresetsEditDialog *dialog = presetsDialog();
    {
        const LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked() || index < 0 || index >= lutFileSystem.luts.size())
            return;
        dialog->setLutFileName(lutFileSystem.luts.at(index).lutFile);
    }
    dialog->setPresetName(name);
    if (dialog->exec() != QDialog::Accepted) {
        dialog->clearFields();
        dialog->hide();
        return;
    }
    const LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    // The image was unlocked while the dialog was open, so the index may be stale. The preset is
    // sought again by slot and kind, and nothing is changed when it is gone.
    int i = -1;
    for (int k = 0; k < lutFileSystem.luts.size() && k < lutFileSystem.entries.size(); ++k)
        if (lutFileSystem.luts.at(k).slot == row && entryTypeDisplayName(lutFileSystem.entries.at(k)) == kindText)
            i = k;
    if (i < 0)
        return;
    // The work is done on copies, so a file that cannot be used leaves the stored preset and entry
    // as they were.
    Preset3DLUTStruct preset = lutFileSystem.luts.at(i);
    PresetEntryStruct entry = lutFileSystem.entries.at(i);
    const QString file = dialog->lutFileName();
    const QString newName = dialog->presetName();
    bool changed = true;
    // An empty file field means a rename: the data, their size and their offset stay, and just the
    // descriptive fields and the checksum are renewed.
    if (file.isEmpty()) {
        if (newName.isEmpty()) {
            changed = false;
        } else {
            preset.lutFile = file;
            preset.name = newName;
            LutFileSystem::fillLutEntryMeta(preset, entry);
            // The checksum is computed from the entry, so it has to follow the last change to the
            // entry's fields.
            entry.checksum = LutFileSystem::entryChecksum(entry);
            lutFileSystem.luts[i] = preset;
            lutFileSystem.entries[i] = entry;
        }
    } else {
        preset.lutFile = file;
        preset.name = newName;
        std::uint32_t kind = LutKind::k3D;
        std::uint32_t size = 0;
        // The preset keeps its own hwSize as the target grid, where Add uses that of the unit.
        const bool loaded = loadLutFile(file.toUtf8().constData(), preset.hwSize, kind, preset.lutSize, size,
                                        reinterpret_cast<std::uint8_t *>(preset.data.data()));
        // A file of the other kind would leave a 1D table in the 3D list (or the reverse) with the wrong grid.
        if (!loaded || kind != entry.type) {
            Prompts::instance().message(QMessageBox::Information, this, tr("Preset Browse Status"),
                                        tr("Cannot parse the file!"));
            return;
        }
        appendDebugOutput(QStringLiteral("Lut file read correctly!\n"));
        if (kind == LutKind::k1D)
            preset.hwSize = 10;
        entry.size = size;
        // The sum covers the bytes the reader reported, not the whole buffer, which may be larger.
        entry.dataSum = byteSum(reinterpret_cast<const std::uint8_t *>(preset.data.constData()), size);
        // placeEntry tests the entry in the list, so the new size must be stored there first; this
        // copy undoes that when there is no room. The preset in luts has not been touched at that
        // point.
        const PresetEntryStruct before = lutFileSystem.entries.at(i);
        lutFileSystem.entries[i] = entry;
        // Grown data that would run into the next preset get space of their own.
        if (!placeEntry(lutFileSystem, i)) {
            lutFileSystem.entries[i] = before;
            Prompts::instance().message(QMessageBox::Warning, this, tr("Preset Add Status"),
                                        tr("Error - Can't add more Presets.\nMax Limit Reached!"));
            return;
        }
        // Read back because placeEntry may have given the entry a new offset; storing the local
        // copy as it was would undo the move.
        entry = lutFileSystem.entries.at(i);
        LutFileSystem::fillLutEntryMeta(preset, entry);
        entry.checksum = LutFileSystem::entryChecksum(entry);
        lutFileSystem.entries[i] = entry;
        lutFileSystem.luts[i] = preset;
        appendDebugOutput(tr("%1 Color Processing - Adding preset.\n").arg(PRODUCT_NAME));
    }
    if (changed) {
        QTableWidget *t = kindText == QLatin1String("1D LUT") ? ui->editPresetsTableWidget_1D
                                                              : ui->editPresetsTableWidget;
        // The row is replaced in place, without rebuilding the table, provided that it still
        // exists.
        if (row < t->rowCount())
            setPresetRow(t, row, false, preset, entry);
        presets = lutFileSystem.luts;
    }
    dialog->clearFields();
    setPresetsModified(true);
    sendUsageEvent(QStringLiteral("Color Management"), QStringLiteral("Edit Preset"), kindText);
}

void updatesdialog::on_editPresetsDeleteBtn_clicked()
{
    int row = -1;
    bool oneD = false;
    QString kind;
    {
        const LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked())
            return;
        const int index = chosenPreset(0, 0, &row, &oneD);
        if (index < 0)
            return;
        // The kind text is taken while locked; together with the row it identifies the preset
        // after the lock is released for deleteLutPreset.
        kind = entryTypeDisplayName(lutFileSystem.entries.at(index));
    }
    deleteLutPreset(row, kind);
}

void updatesdialog::deleteLutPreset(int row, const QString &kindText)
{
    {
        const LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked())
            return;
        LutFileSystem &fs = lutFileSystem;
        int i = -1;
        for (int k = 0; k < fs.luts.size() && k < fs.entries.size(); ++k)
            if (fs.luts.at(k).slot == row && entryTypeDisplayName(fs.entries.at(k)) == kindText)
                i = k;
        if (i < 0)
            return;
        // The freed offset is passed down the presets of the same kind. With offsets 0, 0x1000 and
        // 0x2000, deleting slot 0 moves the second preset to 0 and the third to 0x1000, and their
        // slots 1 and 2 become 0 and 1.
        quint32 o = fs.entries.at(i).offset;
        fs.entries.removeAt(i);
        fs.luts.removeAt(i);
        for (int k = 0; k < fs.luts.size(); ++k) {
            // Presets of the other kind, and those before the deleted one, keep both slot and
            // offset.
            if (entryTypeDisplayName(fs.entries.at(k)) != kindText || fs.luts.at(k).slot < row)
                continue;
            fs.luts[k].slot = quint8(fs.luts.at(k).slot - 1);
            PresetEntryStruct &e = fs.entries[k];
            const quint32 former = e.offset;
            e.offset = o;
            // The old offset is handed on even if this preset ends up staying there. The next one
            // then finds that space taken and goes through the same search for free space.
            o = former;
            // 1D presets differ in size: data larger than the space they move into go to free space (from next),
            // or stay where they were when there is none.
            if (!spaceIsFree(fs, k, e.offset, e.size)) {
                const quint32 fresh = fs.nextAfterEntries() - fs.base;
                e.offset = spaceIsFree(fs, k, fresh, e.size) ? fresh : former;
            }
            LutFileSystem::fillLutEntryMeta(fs.luts.at(k), e);
            e.checksum = LutFileSystem::entryChecksum(e);
        }
        // From what the remaining entries hold: the shift may have left the last space free, or taken new space.
        fs.updateNext();
    }
    // Called after the locked block, because the display takes the lock itself.
    update3DLUTPresetsDisplay(lutFileSystem.luts);
    setPresetsModified(true);
    sendUsageEvent(QStringLiteral("Color Management"), QStringLiteral("Delete Preset"), kindText);
}

void updatesdialog::on_editPresetsUpBtn_clicked()
{
    movePresetBy(-1);
}

void updatesdialog::on_editPresetsDownBtn_clicked()
{
    movePresetBy(+1);
}

// Finds the neighbour to swap with; step is -1 for up and +1 for down.
void updatesdialog::movePresetBy(int step)
{
    int row = -1, i = -1, j = -1;
    bool oneD = false;
    {
        const LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked())
            return;
        // Moving up excludes the first row and moving down the last, so a neighbour of the same
        // kind exists in that direction.
        i = chosenPreset(step < 0 ? 1 : 0, step > 0 ? 1 : 0, &row, &oneD);
        if (i < 0)
            return;
        // The neighbour in the table need not be adjacent in the list. With 3D, 1D, 3D, moving the
        // last one up passes over index 1 and gives j = 0.
        j = i;
        for (int k = i + step; k >= 0 && k < lutFileSystem.luts.size(); k += step)
            if (isOneD(lutFileSystem.entries.at(k)) == oneD) {
                j = k;
                break;
            }
    }
    moveLutPreset(i, j);
}

void updatesdialog::moveLutPreset(int i, int j)
{
    {
        const LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked())
            return;
        LutFileSystem &fs = lutFileSystem;
        if (i < 0 || j < 0 || i >= fs.luts.size() || j >= fs.luts.size())
            return;
        const quint8 slotI = fs.luts.at(i).slot;
        const quint8 slotJ = fs.luts.at(j).slot;
        std::swap(fs.luts[i], fs.luts[j]);
        // Entries are swapped whole, so each preset takes its flash offset along: the order
        // changes, not the place of the data.
        std::swap(fs.entries[i], fs.entries[j]);
        // A slot belongs to the position, not to the preset. The swap carried the slots along, so
        // they are put back, and the entries are then refreshed because they depend on the
        // presets.
        fs.luts[i].slot = slotI;
        fs.luts[j].slot = slotJ;
        for (int k : {i, j}) {
            LutFileSystem::fillLutEntryMeta(fs.luts.at(k), fs.entries[k]);
            fs.entries[k].checksum = LutFileSystem::entryChecksum(fs.entries.at(k));
        }
    }
    update3DLUTPresetsDisplay(lutFileSystem.luts);
    ui->editPresetsTableWidget->selectRow(j);
    setPresetsModified(true);
}

void updatesdialog::on_editPresets1DLutsBtn_clicked()
{
    if (lutFileSystem.luts.isEmpty()) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Color Processing Settings").arg(PRODUCT_NAME),
                                    tr("Error - No Presets were added!"));
        return;
    }
    // The two buttons and the two tables change together, as other handlers read the view from
    // them: chosenPreset and Add look at the tables, on_loadLutUploadBtn_clicked at the 3D button.
    ui->editPresets1DLutsBtn->hide();
    ui->editPresetsTableWidget->hide();
    ui->editPresets3DLutsBtn->show();
    ui->editPresetsTableWidget_1D->show();
}

void updatesdialog::on_editPresets3DLutsBtn_clicked()
{
    ui->editPresets1DLutsBtn->show();
    ui->editPresetsTableWidget->show();
    ui->editPresets3DLutsBtn->hide();
    ui->editPresetsTableWidget_1D->hide();
}

// ---- Default LUTs ----

QString updatesdialog::defaultLutDirectory(const QString &appDir)
{
    // Gives a sibling of the program's directory: "/opt/x/utility" leads to "/opt/x/defaultLUTs".
    const auto parentPlus = [&] { return QFileInfo(appDir).dir().absolutePath() + QStringLiteral("/defaultLUTs"); };
    const auto upToQt = [&]() -> QString {
        // On the path's text: the directories need not exist, and the walk ends at the root.
        QString path = QDir::cleanPath(appDir);
        while (!path.isEmpty()) {
            // Looks for the nearest component named Qt, in upper or lower case:
            // "/home/u/Qt/build/release" gives "/home/u/Qt/defaultLUTs". cleanPath has removed a
            // trailing slash, so the last component is not empty.
            const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            if (last.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0)
                return path + QStringLiteral("/defaultLUTs");
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            path.truncate(slash);
        }
        return QString(); // no such component: no default LUTs
    };
    // The first matching test decides. Within an application bundle, a path that also contains
    // mvmanager/Qt is searched upwards; other bundles use the parent directory.
    if (appDir.contains(QLatin1String("Marovin/VornManager")))
        return parentPlus();
    if (appDir.contains(QLatin1String("Contents/MacOS")))
        return appDir.contains(QLatin1String("mvmanager/Qt")) ? upToQt() : parentPlus();
    if (appDir.contains(QLatin1String("/utility")))
        return parentPlus();
    return upToQt();
}

void updatesdialog::applyDefaultLuts()
{
    // Called with the image locked.
    const QString dirPath = defaultLutDirectory(QCoreApplication::applicationDirPath());
    // The lists stay without defaults, and the callers still build and write the image.
    if (dirPath.isEmpty())
        return;
    const QDir dir(dirPath);
    // Sorting by name makes the file names decide the order of the presets. A directory that does
    // not exist gives an empty list.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    appendDebugOutput(QStringLiteral("Applying default LUT files from directory: %1\n").arg(dir.absolutePath()));
    const int capacity = presetCapacity();
    for (const QString &fileName : files) {
        // Entries past the capacity would be written and never read back.
        if (lutFileSystem.luts.size() >= capacity)
            break;
        const QString path = dir.absolutePath() + QLatin1Char('/') + fileName;
        Preset3DLUTStruct preset;
        preset.lutFile = path;
        preset.name = nameUpToFirstDot(path);
        std::uint32_t kind = LutKind::k3D;
        std::uint32_t size = 0;
        // A file that cannot be read as a LUT is passed over, unlike in Add, where it ends the
        // operation.
        if (!loadLutFile(path.toUtf8().constData(), std::uint8_t(lutFileSystem.hwSize), kind, preset.lutSize, size,
                         reinterpret_cast<std::uint8_t *>(preset.data.data())))
            continue;
        appendDebugOutput(QStringLiteral("LUT file read correctly!\n"));
        preset.hwSize = kind == LutKind::k1D ? 10 : quint8(lutFileSystem.hwSize);
        preset.slot = quint8(lutFileSystem.luts.size());
        PresetEntryStruct entry;
        entry.size = size;
        if (!lutFileSystem.makeLutEntry(entry, preset, quint8(kind)))
            continue; // no room before the directory
        // The entry goes in before the preset is appended, because luts.size() is the shared index
        // only until then.
        lutFileSystem.entries.insert(lutFileSystem.luts.size(), entry);
        lutFileSystem.luts.append(preset);
    }
}

void updatesdialog::on_editPresetsResetBtn_clicked()
{
    if (Prompts::instance().message(QMessageBox::Question, this, tr("Color Proccessing Status"),
                                    tr("This will erase any previously loaded LUTs.\nContinue?"),
                                    QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Taken after the question has been answered, so the image is not held while the user decides.
    const LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    LutFileSystem &fs = lutFileSystem;
    fs.clear();
    const ModelId model = worker->getModelInfo().modelId;
    // The range in which an existing base is kept, and the base used otherwise. With the default
    // values, 0x400000 passes the range test, while 0x100000 is replaced by 0x320000.
    quint32 low = 0x320000, high = 0x7F0000, fallback = 0x320000;
    if (isKrModel(model)) {
        high = 0xFF0000;
    } else if (isFourthGenModel(model)) {
        low = 0x1000000;
        high = 0x1FF0000;
        fallback = 0x1000000;
    }
    // The layout of the flash the unit has: an entry-tier unit with older firmware has 8 MiB, where a 16 MiB
    // layout would put the header and directory past its end.
    fs.end = worker->flashSize();
    const quint32 directory = fs.end - kDirectoryDistance;
    // The range alone is not enough: on a smaller flash a base within it can still lie at or past
    // the directory.
    if (fs.base < low || fs.base > high || fs.base >= directory)
        fs.base = fallback;
    // The image is empty, so next starts at base; base must therefore be final before this line
    // and before the defaults are placed.
    fs.next = fs.base;
    fs.buildHeader();
    applyDefaultLuts();
    // Built after the defaults have been added, so that the image written reflects the final
    // lists.
    fs.build();
    showBusy(tr("%1 Flash Memory Operation").arg(PRODUCT_NAME),
             tr("Please wait.\nWriting LUTs to %1...").arg(PRODUCT_DEVICE_NAME));
    worker->requestFlashWrite(&fs);
}

// Writes a fresh file system without asking first. Unlike Reset it ignores the former base and
// chooses one by model alone.
void updatesdialog::reinitLutFileSystem()
{
    const LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    LutFileSystem &fs = lutFileSystem;
    const ModelId model = worker->getModelInfo().modelId;
    const quint32 base = (isFourthGenModel(model) && !isKrModel(model)) ? 0x1000000 : 0x320000;
    fs.clear();
    // Set before the defaults are added, because the directory that limits their space is measured
    // back from the end of the flash.
    fs.end = worker->flashSize();
    fs.reset(base);
    applyDefaultLuts();
    fs.build();
    showBusy(tr("%1 Color Processing Operation").arg(PRODUCT_NAME),
             tr("Unable to read LUTs.\nReinitializing..."));
    worker->requestFlashWrite(&fs);
}
