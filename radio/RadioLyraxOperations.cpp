// The fourth generation's radio operations on the radio host stack's host side: the stack's upgrade progress,
// which its reader thread hands to the worker.
#include "VornCommsThread.h"

#include <QFileInfo>

qint64 VornCommsThread::vorn_lyrax_image_size()
{
    const QString path = locked([&] { return dualRadioFilePath; });
    return path.isEmpty() ? 0 : QFileInfo(path).size();
}

int VornCommsThread::vorn_lyrax_progress(qint64 bytesDone, qint64 bytesInAll, int fileId)
{
    emit upgradeProgess(bytesDone, bytesInAll, fileId);
    return 0;
}
