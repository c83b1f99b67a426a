// libFuzzer target: the two JSON readers of the package record, fed what a package's "packageinfo.json" or the update
// server's index might hold. Each reader must return, never crash, and keep the record consistent:
// - a refused index leaves no supported models; an accepted one lists only catalogue models, revisions 0 to 26 and
//   at most one summary line per component, each of the summary form;
// - the selection leaves the controller either as it was, empty, or with a file that the package holds;
// - the update index reader always succeeds.
//
// Input: byte 0 is the unit's hardware revision, bytes 1 and 2 its model id (low byte first), the rest the JSON text.
// Run with -dict=fuzz/packageinfo.dict to reach the keys quickly. Qt 5.15's JSON parser leaks the earlier value of a
// repeated key when that value is an object or array (a few bytes per parse, inside Qt); run with -detect_leaks=0 and
// ASAN_OPTIONS=detect_leaks=0, or that leak ends the run, and with -fork=1, or the leaked memory ends a ten-minute run
// at the memory limit (fuzz/run_fuzz.sh does both; the seeds are in fuzz/corpus/fuzz_packageinfo/).
#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void addEntry(FirmwarePackageInfo &record, const char *name)
{
    auto entry = std::make_unique<PackageEntry>();
    entry->name = QString::fromLatin1(name);
    entry->data = QByteArray("image");
    record.entries.push_back(std::move(entry));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const quint8 revision = data[0];
    const qint32 modelId = qint32(data[1] | (data[2] << 8));
    // An exactly sized heap copy, so a read one past the end is caught.
    const QByteArray json(reinterpret_cast<const char *>(data + 3), int(size - 3));

    static FirmwarePackageInfo record;
    record.entries.clear();
    record.supportedModels.clear();
    addEntry(record, "a");
    addEntry(record, "x.bin");

    if (record.parsePackageInfo(json)) {
        for (const SupportedModelEntry &e : record.supportedModels) {
            if (!isListedModel(ModelId(e.modelId)) || e.revisionFrom > 26 || e.revisionTo > 26
                || e.componentSummary.size() > 9)
                abort();
            for (const QString &line : e.componentSummary) {
                if (!line.startsWith(QLatin1String("( ")) || !line.endsWith(QLatin1String(" )")))
                    abort();
            }
        }
    } else if (!record.supportedModels.isEmpty()) {
        abort();
    }

    record.xmega.packageVersion = QStringLiteral("keep");
    record.xmega.fileName = QStringLiteral("keep");
    record.selectComponentsForDevice(json, modelId, revision);
    const bool kept = record.xmega.packageVersion == QLatin1String("keep") && record.xmega.fileName == QLatin1String("keep");
    const bool emptied = record.xmega.packageVersion.isEmpty() && record.xmega.fileName.isEmpty();
    if (!kept && !emptied && !record.findPackageEntry(record.xmega.fileName))
        abort();
    if (revision > 26 && !kept)
        abort();

    for (int package = -1; package <= 5; ++package) {
        if (!record.parseUpdateIndex(json, DM_PACKAGE(package)))
            abort();
    }
    return 0;
}
