// Arbitrary bytes as pavrix.ini: reading never fails, and writing what was read back
// into the same bytes reads back to the same settings (but for the note of a password
// stored in a form this program did not write: the write stores it in its own form).
#include "foundation/Random.h"
#include "qr/PavrixIni.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    qr::QrSettings read = qr::readQrSettings(bytes);
    ScriptedRandomSource random;
    std::string written = qr::writeQrSettings(bytes, read, random);
    qr::QrSettings again = qr::readQrSettings(written);
    qr::QrSettings expected = read;
    expected.authServer.unmarkedPassword.reset();
    if (again.authServer.unmarkedPassword || !(again == expected)) __builtin_trap();
    // A second save of the same settings changes nothing more.
    if (qr::writeQrSettings(written, read, random) != written) __builtin_trap();
    return 0;
}
