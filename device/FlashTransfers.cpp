// Transfers between the unit's flash and the LUT file system image.
#include "VornCommsThread.h"

#include "LutFileSystem.h"
#include "WrgbCommands.h"

namespace {
constexpr int kLutGridSizeTimeoutMs = 1000;
constexpr int kFlashReadNotAvailable = -1;
} // namespace

int VornCommsThread::wrgb_get_lut_grid_size()
{
    quint8 reply[1] = {};
    int length = sizeof reply;
    const int result =
        wrgb_send_cmd(handle, WrgbCommand::LutGridSize, nullptr, 0, reply, &length, kLutGridSizeTimeoutMs);
    if (result != 0)
        return result;
    if (length < 1)
        return 1;
    if (LutFileSystem *fs = locked([&] { return lutFileSystem; })) {
        LutFileSystem::Locker lock(*fs);
        fs->setHwSizeFromUnit(reply[0]);
    }
    return 0;
}

int VornCommsThread::readFlashFilesystem(LutFileSystem *, bool)
{
    // The flash file system transfer is not there yet: report the read as failed at its first step.
    return kFlashReadNotAvailable;
}

int VornCommsThread::writeFlashFilesystem(LutFileSystem *)
{
    // Not there yet either: a write is reported as failed without touching the unit's flash.
    return kFlashReadNotAvailable;
}

int VornCommsThread::uploadLut(LutFileSystem *)
{
    return kFlashReadNotAvailable;
}
