#pragma once

#include "VornCommsThread.h"

// The worker with its state in reach of the tests, so a test can put the worker where the loop would have left it
// (an open handle, an identity and versions read) without another code path for the behaviour under test.
class WorkerProbe : public VornCommsThread
{
public:
    using VornCommsThread::VornCommsThread;

    using VornCommsThread::bootloaderInfoRead;
    using VornCommsThread::channelBlockLength;
    using VornCommsThread::channelOption;
    using VornCommsThread::controllerImage;
    using VornCommsThread::controllerVersion;
    using VornCommsThread::handle;
    using VornCommsThread::identity;
    using VornCommsThread::radioAppImage;
    using VornCommsThread::radioAppScript;
    using VornCommsThread::requestedChannelBlock;
    using VornCommsThread::requestedFanMode;
    using VornCommsThread::requestedRegion;
    using VornCommsThread::transferMutex;
    using VornCommsThread::usbCommsMode;
    using VornCommsThread::wiredPairingCancel;
};
