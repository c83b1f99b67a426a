// libFuzzer target: the texts a technician types into the maintenance command line, and the helpers of what the window
// shows for them: the command reader, the cap of a text sent to the worker (its usage event's cached line), the
// About tab's version text and the uptime line.
//
// Each must return for any text and keep what its callers rely on: a recognised word is exactly one of the words in
// any letter case; a model override reads back the same from its own canonical form; a text the cap lets through
// makes an event body of at most 510 bytes that the cache reader takes back with the same label; the version text
// has at most three parts and no white space in front; the uptime line is one line.
//
// Input: three texts separated by line feeds (UTF-8): the typed text, a property id and a client id; then up to
// eight bytes read as the uptime in minutes.
#include "AnalyticsHit.h"
#include "FuzzCheck.h"
#include "MaintenanceCommand.h"
#include "updatesdialog.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    QList<QByteArray> parts = input.split('\n');
    while (parts.size() < 4)
        parts.append(QByteArray());
    const QString typed = QString::fromUtf8(parts[0]).trimmed();
    const QString propertyId = QString::fromUtf8(parts[1]);
    const QString clientId = QString::fromUtf8(parts[2]);

    const MaintenanceCommand command = parseMaintenanceCommand(typed);
    check(command.kind >= MaintenanceCommand::LoadFile && command.kind <= MaintenanceCommand::ToWorker);
    if (command.kind == MaintenanceCommand::LoadFile) {
        check(command.loadFile >= 0 && command.loadFile < kSingleFileWordCount);
        check(typed.toLower() == QLatin1String(kSingleFileWords[command.loadFile]));
    } else {
        check(command.loadFile == -1);
    }
    if (command.kind == MaintenanceCommand::ModelInfoOverrideOn) {
        check(typed.count(QLatin1Char('=')) == 1);
        const MaintenanceCommand again = parseMaintenanceCommand(
            QStringLiteral("modelinfooverride=%1,%2").arg(command.model).arg(command.revision));
        check(again.kind == MaintenanceCommand::ModelInfoOverrideOn);
        check(again.model == command.model && again.revision == command.revision);
    }
    if (command.kind == MaintenanceCommand::ModelInfoOverrideOff || command.kind == MaintenanceCommand::ModelInfoOverrideBadNumber)
        check(typed.count(QLatin1Char('=')) == 1);

    if (updatesdialog::messageFitsUsageEvent(typed, propertyId, clientId) && !propertyId.isEmpty()
        && !clientId.isEmpty()) {
        AnalyticsEvent event;
        event.category = QStringLiteral("Status");
        event.action = QStringLiteral("Send Message");
        event.label = typed;
        const QByteArray body = AnalyticsHit::build(propertyId, clientId, event);
        check(body.size() + 1 <= 511);
        AnalyticsHit::Fields fields;
        check(AnalyticsHit::parse(body, &fields));
        check(fields.event.label == typed);
    }

    const QString version = updatesdialog::aboutVersionText(input);
    check(version.count(QLatin1Char('.')) <= 2);
    check(!version.startsWith(QLatin1Char(' ')));

    qint64 minutes = 0;
    std::memcpy(&minutes, parts[3].constData(), std::min<size_t>(sizeof minutes, size_t(parts[3].size())));
    const QString line = updatesdialog::uptimeLine(minutes);
    check(line.endsWith(QLatin1Char('\n')) && line.count(QLatin1Char('\n')) == 1);
    return 0;
}
