#include "constants.h"

#include "FirmwarePackageInfo.h"

#include <QtGlobal>

const QString PRODUCT_NAME = QStringLiteral("Vorn");
const QString VERSION_RESOURCE_NAME = QStringLiteral("VERSION_VORN");
const QString PRODUCT_NAME_LOWER = QStringLiteral("vorn");
const QString APP_NAME = QStringLiteral("VornManager");

// Built in the same static initialisation as the words above, so it exists before main and outlives the window.
FirmwarePackageInfo gFirmwarePackageInfo;

void initAppResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(app);
        Q_INIT_RESOURCE(infoimages);
        return true;
    }();
    Q_UNUSED(registered);
}
