#pragma once

// Stand-in: will hold the loaded firmware package's entries, the models it supports, the components chosen for the
// attached unit and the latest versions the update server knows.
class FirmwarePackageInfo
{
};

extern FirmwarePackageInfo gFirmwarePackageInfo;
