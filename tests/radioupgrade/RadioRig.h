#pragma once

// One simulated radio with its bootloader and MAC loader, attached by itself or behind a controller's bridge, and a
// worker linked to it as the loop would have left it. The worker runs on the test's thread; its reports are
// collected as they come.
#include "../device/WorkerProbe.h"
#include "PlatformFacts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "SimRadioUpgrades.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVector>

#include <memory>

struct ProgressReport
{
    qint64 done;
    qint64 total;
    int fileId;
};

// Where the rig's worker finds the radio bootloader images (the simulated environment restores the machine's own
// facts, so the rig sets this one again after making it); empty: left as it is.
inline QString &rigAppDataDir()
{
    static QString dir;
    return dir;
}

class RadioRig
{
public:
    enum Mode { Direct, Bridged };

    // model: the unit's model id (0 for a radio module attached by itself); subtype 5 controllers always want the
    // bracket of commands 49 and 50.
    RadioRig(Mode mode, const SimRadioProfile &radioProfile, const SimRadioBootloader::Profile &bootProfile,
             quint32 model = 941)
        : mode(mode)
    {
        if (!rigAppDataDir().isEmpty()) {
            PlatformFacts facts = platformFacts();
            facts.appDataDir = rigAppDataDir();
            setPlatformFacts(facts);
        }
        worker = std::make_unique<WorkerProbe>();
        if (mode == Direct) {
            module = std::make_shared<SimRadioModule>(radioProfile);
            radio = module->radioPtr();
            unit = module.get();
            env.bus().attach(module);
            linked = worker->connectRadioDirect(false);
        } else {
            SimProfile profile;
            profile.modelId = model;
            profile.serialNumber = model * 100000 + 5;
            profile.controllerSubtype = 5;
            controller = std::make_shared<SimController>(profile);
            radio = std::make_shared<SimRadio>(radioProfile);
            controller->attachRadio(radio);
            unit = controller.get();
            env.bus().attach(controller);
            linked = linkToOnlyUnit(env.bus(), *worker) == LIBUSB_SUCCESS;
            VornModelInfo info;
            info.modelId = model;
            info.serialNumber = profile.serialNumber;
            info.hwRevision = profile.hwRevision;
            info.controllerType = profile.controllerType;
            info.controllerSubtype = profile.controllerSubtype;
            worker->identity = info;
            worker->controllerVersion = profile.controllerVersion;
            worker->deviceOpen = true;
        }
        upgrades = std::make_unique<SimRadioUpgrades>(radio, unit, bootProfile);
        QObject::connect(worker.get(), &VornCommsThread::sendDebugOutput, [this](const QString &line) { console << line; });
        QObject::connect(worker.get(), &VornCommsThread::upgradeProgess,
                         [this](qlonglong done, qlonglong total, int fileId) { progress.append({done, total, fileId}); });
    }

    ~RadioRig()
    {
        upgrades.reset();
        worker.reset();
    }

    void pend(int fileId)
    {
        QMutexLocker lock(&worker->mutex);
        worker->PendingUpgradeMask |= quint64(fileId);
    }

    // The radio's requests as op numbers, runs of one op written once with their count: "146 122 142x12 143".
    QString ops() const
    {
        QStringList out;
        const QVector<quint8> all = radio->ops();
        for (int i = 0; i < all.size();) {
            int j = i;
            while (j < all.size() && all[j] == all[i])
                ++j;
            out << (j - i > 1 ? QStringLiteral("%1x%2").arg(all[i]).arg(j - i) : QString::number(all[i]));
            i = j;
        }
        return out.join(QLatin1Char(' '));
    }

    // Progress of one component: never back, never past the total.
    bool progressSane(int fileId, qint64 total, QString *why) const
    {
        qint64 last = -1;
        for (const ProgressReport &p : progress) {
            if (p.fileId != fileId)
                continue;
            if (p.total != total || p.done < last || p.done > total) {
                *why = QStringLiteral("%1/%2 after %3").arg(p.done).arg(p.total).arg(last);
                return false;
            }
            last = p.done;
        }
        return true;
    }

    SimEnvironment env;
    Mode mode;
    std::shared_ptr<SimRadioModule> module;
    std::shared_ptr<SimController> controller;
    std::shared_ptr<SimRadio> radio;
    SimUnit *unit = nullptr;
    std::unique_ptr<SimRadioUpgrades> upgrades;
    std::unique_ptr<WorkerProbe> worker;
    bool linked = false;
    QStringList console;
    QVector<ProgressReport> progress;
};

inline QByteArray radioFixture(const QString &name)
{
    QFile file(QStringLiteral(VORN_RADIO_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the two bootloader images (or only those named) where the program looks for them.
inline bool installBootloaderImages(const QString &appDataDir, bool receiver = true, bool transmitter = true)
{
    rigAppDataDir() = appDataDir;
    QDir().mkpath(appDataDir + QStringLiteral("radio"));
    bool ok = true;
    for (const auto &[wanted, name] : {std::pair<bool, QString>{receiver, QStringLiteral("RadioBootloaderRx.hex")},
                                       std::pair<bool, QString>{transmitter, QStringLiteral("RadioBootloaderTx.hex")}}) {
        const QString path = appDataDir + QStringLiteral("radio/") + name;
        QFile::remove(path);
        if (!wanted)
            continue;
        QFile out(path);
        ok = ok && out.open(QIODevice::WriteOnly) && out.write(radioFixture(name)) > 0;
    }
    return ok;
}
