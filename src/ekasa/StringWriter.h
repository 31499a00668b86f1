#pragma once
// Small output helpers of the eKasa XML code: a pugixml writer that appends to a
// string, and a run of one repeated character.
#include <cstddef>
#include <string>

#include <pugixml.hpp>

namespace EKasa {

// Appends every chunk pugixml writes to the string it was built over.
class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : out_(out) {}
    ~StringWriter() override = default;
    void write(const void* data, std::size_t size) override {
        out_.append(static_cast<const char*>(data), size);
    }

private:
    std::string& out_;
};

// `count` copies of `c`; empty for a count of 0 or less.
inline std::string fillString(int count, char c) {
    return count > 0 ? std::string(static_cast<std::size_t>(count), c) : std::string();
}

}  // namespace EKasa
