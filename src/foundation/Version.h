#pragma once
// The program's version, as the logs, the device answers and the eKasa software
// identification give it.
inline constexpr const char* kProgramVersion = "3.3.0";
