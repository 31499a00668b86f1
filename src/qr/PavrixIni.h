#pragma once
// pavrix.ini, the settings file of the QR payments, read into QrSettings and written
// back from it.
//
// Reading (ProfileIni rules) gives every key that the file lacks its load default,
// which is not always the built-in value of QrSettings (QR_ENABLE, for example, is
// off before the first load and on after loading a file without it). Numbers are
// signed decimal or hexadecimal ("0x1F4", "0X1F4", "$1F4"), within 32 bits; anything
// else is the default. Flags are such numbers, 0 false and any other true. The seven
// PD500 texts HEAD, FOOT, LINE_1..4 and CELKOM have their underscores turned into
// blanks. The three host keys default to the test endpoints, or to the production
// ones when IS_PRODUCT is set. [AUTHSRV] PSW holds the certificate password in its
// scrambled form (QrHelpers.h); a file without it, or with a value that is no such
// form, gives the built-in password. The MQTT client identifier is set to its fixed
// value by every load.
//
// Writing changes the file key by key and keeps every other byte: comments, other
// sections and keys, and the host keys, which are never written. A new file gets the
// sections QR_CODE, NOPSRV, AUTHSRV, DSPSCREEN, BANK, PD500 with their keys in writing
// order, and [QR_CODE] TIME_WIN, which holds [PD500] TIME_WIN and is never read.
//
// load(save(x)) gives x back except for: the hosts (not saved; a changed IS_PRODUCT
// changes the defaults they take), the client identifier, an underscore in one of the
// seven PD500 texts (comes back as a blank), CR, LF and NUL in a text (come back as
// blanks) and texts longer than 2047 bytes (come back cut).
#include "foundation/Random.h"
#include "qr/QrSettings.h"

#include <string>
#include <string_view>

namespace qr {

// pavrix.ini bigger than this is not a settings file (FmException kPavrixIniError).
inline constexpr size_t kPavrixIniMaxSize = 1024 * 1024;
// Code of the FmException for a pavrix.ini that cannot be read or written.
inline constexpr int16_t kPavrixIniError = -1510;

// The settings that the bytes of pavrix.ini give. Never fails.
QrSettings readQrSettings(std::string_view iniBytes);

// The bytes of pavrix.ini after writing the settings into the file's current bytes
// (empty for a new file). The password is scrambled with the random source unless the
// file already holds that password, in which case its line stays as it was.
std::string writeQrSettings(std::string iniBytes, const QrSettings& settings);
std::string writeQrSettings(std::string iniBytes, const QrSettings& settings, RandomSource& random);

// Reads pavrix.ini at the path into `settings`. A missing file gives the load
// defaults and true. False, with `settings` unchanged and the reason logged, when the
// file exists but cannot be read, is larger than kPavrixIniMaxSize or belongs to
// another user than this one or root. Shows nothing.
bool loadQrConfig(const std::string& path, QrSettings& settings);

// Writes the settings into pavrix.ini at the path: the current file (when there is
// one) is read, changed key by key and replaced atomically (temporary file, sync,
// rename) with mode 0600, since it holds the certificate password. False when the
// current file cannot be read or the new one cannot be written; the file is then as
// it was (a file of another user is not saved over). Shows and logs nothing.
bool saveQrConfig(const std::string& path, const QrSettings& settings);

}  // namespace qr
