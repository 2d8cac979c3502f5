#pragma once

// What every program of the project does first and last with its standard
// streams and signals. QtCore only.
namespace ProgramShell {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so the
// next file, socket or display connection cannot take its number and
// receive what is meant for standard error. False only when /dev/null
// itself cannot be opened.
bool ensureStandardDescriptors();

// Routes Qt's messages to standard error through a thread of their own:
// the thread that logs never waits for a reader that is slow or gone. A
// full queue drops lines and says how many once there is room again.
void installMessageWriter();
// Writes what is queued, waiting at most timeoutMs for a stuck reader.
void flushMessages(int timeoutMs = 200);
// Lines dropped so far because standard error was not read.
unsigned long droppedMessages();

} // namespace ProgramShell
