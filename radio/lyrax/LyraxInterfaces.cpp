/*
 * Defines the service interfaces' virtual destructors out of line, one home for each.
 */
#include "LyraxInterfaces.h"

LockInterface::~LockInterface() = default;
LockFactoryInterface::~LockFactoryInterface() = default;
MemoryManagerInterface::~MemoryManagerInterface() = default;
EventInterface::~EventInterface() = default;
