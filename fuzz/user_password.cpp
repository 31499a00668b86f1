// Arbitrary bytes as a stored user password ("pass" of config.ini): reading the
// salted form never fails, and checking an old-form text never raises.
#include "config/UserPasswords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stored(reinterpret_cast<const char*>(data), size);
    auto form = userpass::parseSaltedForm(stored);
    if (form && (form->iterations < userpass::kMinIterations || form->iterations > userpass::kMaxIterations ||
                 form->key.size() < 16 || form->key.size() > 64))
        std::abort();
    // The salted form derives keys (slow by design); only the other forms are checked.
    if (!userpass::isSaltedForm(stored)) {
        auto verdict = userpass::verifyPassword(stored, "heslo");
        if (verdict.needsUpgrade && !verdict.matches) std::abort();
    }
    return 0;
}
