/*
 * Defines the stack handle pointer and trace clock that the process shares.
 */
#include "LyraxHandle.h"

DeviceInterface::~DeviceInterface() = default;

LyraxHandle *gLyraxPersistentHandle = nullptr;

LyraxTraceClock lyraxTraceClock;
