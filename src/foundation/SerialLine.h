#pragma once
// Opening a serial line the way every device of the cash register needs it: raw
// bytes, 8 data bits, no parity, one stop bit, no software flow control,
// non-blocking reads that return at once.
#include <string>
#include <vector>

#include <termios.h>

// Opens `path` and sets it up at `speed` (a termios B-constant), with RTS/CTS flow
// control when `rtsCts`, and raises DTR and RTS when `raiseModemLines` (lines
// without modem signals, such as a pseudo terminal, ignore that). Returns the
// descriptor, or -1 with `why` naming the path and the system's reason.
int openSerialLine(const std::string& path, speed_t speed, bool rtsCts, bool raiseModemLines, std::string& why);

// The serial devices present (/dev/ttyS* with a device behind it, ttyUSB*, ttyACM*),
// sorted, in `list`; false (the list untouched) for no list or when /dev cannot be
// read. Pseudo-terminals are no serial ports.
bool listSerialPorts(std::vector<std::string>* list);
