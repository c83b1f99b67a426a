// The service of pending setting requests, run by the loop after the first reads of a turn.
#include "VornCommsThread.h"

void VornCommsThread::serveSettingRequests()
{
    // Requests stay pending until their service exists; a link that closes reports them as failed.
}
