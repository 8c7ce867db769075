// The program's own file, found once at start and never from argv[0]: the
// file that was executed decides which attached database and boot script
// run, whatever name or path the caller started it under.
#ifndef SHELL_EXECUTABLE_H_
#define SHELL_EXECUTABLE_H_

// Reads the path of the running executable from /proc/self/exe and keeps it
// for OwnExecutable. Returns false (errno set) when it cannot be read.
bool FindOwnExecutable();

// The native path FindOwnExecutable found; "" before it succeeded. The
// pointer stays valid for the life of the process.
const char* OwnExecutable();

#endif  // SHELL_EXECUTABLE_H_
