#pragma once

// Once the window has gone, what is left of the process is Qt's own teardown: the application object, then the
// library's static objects. Part of it waits for every host-name lookup still running in Qt's lookup threads, and the
// system call behind a lookup cannot be cancelled: with the network down or the resolver stalled it blocks for many
// seconds, so a close during the update check would keep the process alive that long with no window.
//
// Called after the window is destroyed, when everything the program keeps is written (the settings are written as
// they change, the trace log and the analytics cache are closed with the window): lets the teardown run, and ends
// the process with exitCode if it has not ended by itself within kTeardownGraceMs.
void limitTeardownTime(int exitCode);

// Long enough for a normal teardown under load (a few ms), short enough to count as closing at once.
constexpr int kTeardownGraceMs = 500;
